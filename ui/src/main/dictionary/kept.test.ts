import assert from "node:assert/strict";
import { test } from "node:test";
import type { AppConfig } from "../../bridge/commands";
import { KeptDictionary } from "./kept";

const dictionary = (...phrases: string[]) => ({
  version: 3,
  entries: phrases.map((phrase) => ({ id: `id-${phrase}`, incorrect: phrase, correction: phrase.toUpperCase(), matchMode: "word" })),
});
const phrases = (kept: KeptDictionary) => kept.entries().map((entry) => entry.incorrect);

test("a dictionary announced before the Dictionary page's view loads is kept for it and the settings copy, and a later one reaches the view", () => {
  const host = { config: { user: {} } as AppConfig };
  const kept = new KeptDictionary(host);
  kept.accept(dictionary("devez vozov"));
  kept.accept("not a dictionary");
  assert.deepEqual(phrases(kept), ["devez vozov"], "what is not a dictionary leaves the kept one");
  assert.deepEqual(host.config.user?.dictionary, { version: 3, entries: kept.entries() });

  const told: string[][] = [];
  kept.attach(() => told.push(phrases(kept)));
  kept.accept(dictionary("super base", "new paragraph"));
  assert.equal(kept.take(dictionary("from a reply")), true);
  assert.equal(kept.take(null), false);
  assert.deepEqual(told, [["super base", "new paragraph"]], "the view hears of what it did not ask for, not of its own replies");
  assert.deepEqual(phrases(kept), ["from a reply"]);
});
