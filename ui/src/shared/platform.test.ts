import assert from "node:assert/strict";
import { test } from "node:test";
import { detectPlatform } from "./platform";

test("the platform text decides, not a user agent that names a Mac for compatibility", () => {
  const macUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  assert.equal(detectPlatform({ platform: "Linux x86_64", userAgent: macUserAgent }), "linux");
  assert.equal(detectPlatform({ platform: "MacIntel", userAgent: macUserAgent }), "darwin");
  assert.equal(detectPlatform({ platform: "Win32" }), "win32");
  assert.equal(detectPlatform({ platform: "", userAgent: macUserAgent }), "darwin");
  assert.equal(detectPlatform(undefined), "linux");
});
