import assert from "node:assert/strict";
import { test } from "node:test";
import type { HistoryEntry } from "./entry";
import type { HistoryNative } from "./store";
import { HistoryTakes, type TakesView } from "./takes";

// The history file in memory.
function memoryFile(text: string | null) {
  const file = { text, cleared: 0 };
  const native: HistoryNative = {
    readHistory: async () => file.text,
    writeHistory: async (json) => void (file.text = json),
    clearHistory: async () => void (file.text = null),
    setAsideHistory: async () => null,
    reconcileRecordings: async () => undefined,
    deleteRecording: async () => undefined,
    clearRecordings: async () => void file.cleared++,
  };
  return { file, native };
}

function makeTakes(text: string | null, user: Record<string, unknown> = {}) {
  const { file, native } = memoryFile(text);
  const host = { config: { user }, changes: 0 };
  let now = 1_767_225_600_000;
  const takes = new HistoryTakes(
    {
      get config() {
        return host.config;
      },
      showWarning: () => undefined,
      onHistoryChanged: () => void host.changes++,
    },
    native,
    () => (now += 1000),
  );
  return { takes, file, host };
}

const texts = (list: readonly HistoryEntry[]) => list.map((entry) => entry.text);
const stored = (text: string | null) => texts(JSON.parse(text ?? "[]"));

test("takes heard before the History page's view loads are kept and saved, and the view that loads draws the later ones", async () => {
  const { takes, file, host } = makeTakes(JSON.stringify([{ text: "from yesterday", ts: 1_767_000_000_000 }]));
  await takes.load();
  assert.deepEqual([texts(takes.list), host.changes], [["from yesterday"], 1], "the loaded list reaches the tile");

  await takes.addTake({ text: "hello world", originalTranscription: "hello world", takeId: 7 });
  await takes.addTake({ text: "Hello, world.", originalTranscription: "hello world", aiMode: "autoformat", takeId: 7 });
  assert.deepEqual(texts(takes.list), ["Hello, world.", "from yesterday"], "the second event of a take merges into the first");
  assert.equal(host.changes, 3);
  await takes.store.save();
  assert.deepEqual(stored(file.text), ["Hello, world.", "from yesterday"]);

  let redraws = 0;
  const view: TakesView = { switchedOff: () => false, editing: () => null, redraw: () => void redraws++ };
  takes.attach(view);
  await takes.addTake("after the view loaded");
  assert.deepEqual([texts(takes.list)[0], redraws, host.changes], ["after the view loaded", 1, 3], "the view draws a change once it is there");
  takes.clear();
  assert.deepEqual([takes.list, redraws, file.cleared], [[], 2, 1]);
});

test("a take is kept only while history is on, by the setting before the view loads and by its switch after", async () => {
  const switchedOff = { switchedOff: () => true, editing: () => null, redraw: () => undefined };
  const switchedOn = { ...switchedOff, switchedOff: () => false };
  const cases: [string, Record<string, unknown>, TakesView | null, string[]][] = [
    ["history on, no view", {}, null, ["a take"]],
    ["the setting off, no view", { disableLocalTranscriptionHistory: true }, null, []],
    ["the view's switch off", {}, switchedOff, []],
    ["the setting off with the view's switch on", { disableLocalTranscriptionHistory: true }, switchedOn, []],
  ];
  for (const [name, user, view, kept] of cases) {
    const { takes, host } = makeTakes("[]", user);
    await takes.load();
    if (view) takes.attach(view);
    const outcome = await takes.addTake("a take");
    assert.deepEqual(texts(takes.list), kept, name);
    assert.equal(outcome.kind, kept.length > 0 ? "added" : "none", name);
    assert.equal(host.changes, view || kept.length === 0 ? 1 : 2, name);
  }
});

test("history set off in settings read before the view loads empties the kept takes and their file", async () => {
  const { takes, file, host } = makeTakes(JSON.stringify([{ text: "kept", ts: 1_767_000_000_000 }]));
  await takes.load();
  takes.applySettings();
  assert.deepEqual([texts(takes.list), file.text], [["kept"], JSON.stringify([{ text: "kept", ts: 1_767_000_000_000 }])], "history on keeps them");
  host.config = { user: { disableLocalTranscriptionHistory: true } };
  takes.applySettings();
  await takes.store.save();
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual([takes.list, file.text, host.changes], [[], null, 2]);
});
