import assert from "node:assert/strict";
import { test } from "node:test";
import { COMMON_EMAIL_DOMAINS, editDistance, suggestEmailDomain, validateEmail } from "./email";

const EMPTY = "Please enter your email address";
const INVALID = "Please enter a valid email address";

test("addresses are checked in order, each failure with its message", () => {
  const cases: [string, string | null][] = [
    ["", EMPTY],
    ["   ", EMPTY],
    ["  someone@example.com  ", null],
    ["Someone@EXAMPLE.COM", null],
    ["first.last+tag@mail.example.co.uk", null],
    ["user@xn--80ak6aa92e.xn--p1ai", null],
    ["someone", INVALID],
    ["someone@example", INVALID],
    ["some one@example.com", INVALID],
    ["a@b@example.com", INVALID],
    [".someone@example.com", INVALID],
    ["someone.@example.com", INVALID],
    ["some..one@example.com", INVALID],
    ["someone@-example.com", INVALID],
    ["someone@example-.com", INVALID],
    ["someone@exa_mple.com", INVALID],
    [`someone@${"a".repeat(64)}.com`, INVALID],
    [`someone@${"a".repeat(63)}.com`, null],
    ["someone@example.c", INVALID],
    ["someone@example.c0m", INVALID],
    ["someone@example.xn--a", INVALID],
  ];
  for (const [address, message] of cases)
    assert.deepEqual(validateEmail(address), message === null ? { valid: true } : { valid: false, message }, address);
});

test("a domain one edit from a listed one is suggested with the typed local part", () => {
  const cases: [string, string | null][] = [
    ["someone@gmial.com", "someone@gmail.com"],
    ["someone@gmail.con", "someone@gmail.com"],
    ["someone@gmai.com", "someone@gmail.com"],
    ["Some.One@GMAILL.COM", "Some.One@gmail.com"],
    ["  someone@hotmial.com ", "someone@hotmail.com"],
    ["someone@hotmail.cm", "someone@hotmail.com"],
    ["someone@yaho.fr", "someone@yahoo.fr"],
    // Another country's domain of a listed service is no typo.
    ["someone@yahoo.fe", null],
    ["someone@hotmail.es", null],
    ["someone@gmail.com", null],
    ["someone@GMAIL.com", null],
    ["someone@example.org", null],
    ["someone@gnail.co", null],
    ["someone", null],
    ["@gmial.com", null],
    ["someone@", null],
    ["a@b@gmial.com", null],
  ];
  for (const [address, suggestion] of cases) assert.equal(suggestEmailDomain(address), suggestion, address);
});

test("the first listed domain at distance one wins", () => {
  // One edit from both gmx.de and gmx.net: the earlier entry is gmx.de.
  assert.ok(COMMON_EMAIL_DOMAINS.indexOf("gmx.de") < COMMON_EMAIL_DOMAINS.indexOf("gmx.net"));
  assert.equal(suggestEmailDomain("x@gmx.ne"), "x@gmx.net");
  assert.equal(suggestEmailDomain("x@gmx.dee"), "x@gmx.de");
});

test("edit distance counts a swap of neighbours as one edit", () => {
  const cases: [string, string, number][] = [
    ["gmail", "gmail", 0],
    ["gmial", "gmail", 1],
    ["gmal", "gmail", 1],
    ["gmaill", "gmail", 1],
    ["gnail", "gmail", 1],
    ["ca", "abc", 3],
    ["", "abc", 3],
  ];
  for (const [a, b, distance] of cases) assert.equal(editDistance(a, b), distance, `${a} ${b}`);
});

test("the domain list holds 55 distinct lower-case domains", () => {
  assert.equal(COMMON_EMAIL_DOMAINS.length, 55);
  assert.equal(new Set(COMMON_EMAIL_DOMAINS).size, 55);
  for (const domain of COMMON_EMAIL_DOMAINS) assert.deepEqual(validateEmail(`x@${domain}`), { valid: true }, domain);
});
