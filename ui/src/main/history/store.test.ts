import assert from "node:assert/strict";
import { test } from "node:test";
import type { KeyValueStore } from "../../shared/storage";
import { HistoryStore, type HistoryNative } from "./store";

// The native side as a file in memory, recording what the page asked of it.
class FakeNative implements HistoryNative {
  file: string | null = null;
  calls: [string, unknown?][] = [];
  failWrites = false;
  failRead = false;
  canSetAside = true;
  readHistory = async () => {
    this.calls.push(["read_history"]);
    if (this.failRead) throw "Permission denied";
    return this.file;
  };
  writeHistory = async (json: string) => {
    this.calls.push(["write_history", json]);
    if (this.failWrites) throw "No space left on device";
    this.file = json;
  };
  clearHistory = async () => {
    this.calls.push(["clear_history"]);
    this.file = null;
  };
  setAsideHistory = async () => {
    this.calls.push(["set_aside_history"]);
    if (!this.canSetAside) throw "Read-only file system";
    if (this.file === null) return null;
    this.file = null;
    return "history.json.bad-20260101T000000Z";
  };
  reconcileRecordings = async (ids: string[]) => void this.calls.push(["reconcile_recordings", ids]);
  deleteRecording = async (id: string) => void this.calls.push(["delete_recording", id]);
  clearRecordings = async () => void this.calls.push(["clear_recordings"]);
  sent = (name: string) => this.calls.filter(([n]) => n === name).map(([, args]) => args);
}

class MemoryStorage implements KeyValueStore {
  values = new Map<string, string>();
  getItem = (key: string) => this.values.get(key) ?? null;
  setItem = (key: string, value: string) => void this.values.set(key, value);
  removeItem = (key: string) => void this.values.delete(key);
}

function makeStore(native: FakeNative, options: { limit?: number; storage?: MemoryStorage; disabled?: boolean } = {}) {
  let now = 1_000_000;
  const warnings: string[] = [];
  const store = new HistoryStore(native, {
    storage: () => options.storage ?? null,
    disabled: () => options.disabled ?? false,
    limit: () => options.limit ?? 50,
    legacyImportFailed: () => false,
    editing: () => null,
    setAside: (name) => warnings.push(name),
    now: () => (now += 1000),
  });
  return { store, warnings };
}

const stored = (native: FakeNative) => JSON.parse(native.file ?? "null");

test("transcription-final and then transcription-complete of one take make one entry", async () => {
  const native = new FakeNative();
  const { store } = makeStore(native);
  assert.equal(await store.load(), true);
  const final = await store.addTake({ text: "hello world", originalTranscription: "hello world", aiMode: null, detectedLanguage: "EN", takeId: 42 });
  const complete = await store.addTake({ text: "Hello, world.", originalTranscription: "hello world", aiMode: "autoformat", takeId: 42, audioFile: "rec_42_ab", audioLowVolume: false, audioClipping: true });
  assert.equal(final.kind, "added");
  assert.equal(complete.kind, "merged");
  await store.save();
  const list = stored(native);
  assert.equal(list.length, 1);
  assert.equal(list[0].text, "Hello, world.");
  assert.equal(list[0].ts, store.list[0].ts);
  assert.equal(list[0].audioFile, "rec_42_ab");
  assert.equal(list[0].audioClipping, true);
  assert.equal(list[0].aiMode, "autoformat", "the complete payload's fields replace the early one's");
  assert.equal(list[0].language, "en", "a field the later payload lacks stays");
  assert.equal(native.sent("write_history").length, 3, "each arrival and the last save wrote the whole list");
});

test("a take past the limit evicts the oldest entry and deletes its recording", async () => {
  const native = new FakeNative();
  native.file = JSON.stringify([
    { text: "c", ts: 3 },
    { text: "b", ts: 2 },
    { text: "a", ts: 1, audioFile: "rec_1_aa" },
  ]);
  const { store } = makeStore(native, { limit: 3 });
  await store.load();
  assert.deepEqual(native.sent("reconcile_recordings"), [["rec_1_aa"]]);
  const outcome = await store.addTake({ text: "d", takeId: 4 });
  assert.equal(outcome.kind, "added");
  assert.deepEqual(native.sent("delete_recording"), ["rec_1_aa"]);
  await store.save();
  assert.deepEqual(stored(native).map((e: { text: string }) => e.text), ["d", "c", "b"]);
});

test("a list above the limit is not trimmed at load; the next take trims it", async () => {
  const native = new FakeNative();
  native.file = JSON.stringify(Array.from({ length: 60 }, (_, i) => ({ text: `t${i}`, ts: i })));
  const { store } = makeStore(native);
  await store.load();
  assert.equal(store.list.length, 60);
  await store.addTake("new");
  assert.equal(store.list.length, 50);
  assert.equal(store.list[0].text, "new");
});

test("lowering the limit keeps the newest and deletes the recordings of the rest", async () => {
  const native = new FakeNative();
  native.file = JSON.stringify(Array.from({ length: 12 }, (_, i) => ({ text: `t${i}`, ts: 100 - i, ...(i === 11 ? { audioFile: "rec_9_ff" } : {}) })));
  const { store } = makeStore(native);
  await store.load();
  const evicted = store.trimTo(10);
  assert.deepEqual(evicted.map((e) => e.text), ["t10", "t11"]);
  assert.deepEqual(native.sent("delete_recording"), ["rec_9_ff"]);
  await store.save();
  assert.equal(stored(native).length, 10);
});

test("the old stored key moves into the file once and is removed only after the write", async () => {
  const native = new FakeNative();
  const storage = new MemoryStorage();
  storage.setItem("transcriptionHistory", JSON.stringify([{ text: "one" }, { text: "two" }]));
  const { store } = makeStore(native, { storage });
  assert.equal(await store.load(), true);
  assert.equal(native.file, JSON.stringify(store.list));
  assert.equal(stored(native).length, 2);
  assert.equal(storage.getItem("transcriptionHistory"), null);

  const failing = new FakeNative();
  failing.failWrites = true;
  storage.setItem("transcriptionHistory", "[]");
  assert.equal(await makeStore(failing, { storage }).store.load(), false);
  assert.equal(storage.getItem("transcriptionHistory"), "[]", "a failed move keeps the key");
});

test("a damaged file is set aside with one warning and a new history begins", async () => {
  for (const damaged of ["{}", "[{\"text\": ", "\uFFFD\uFFFD"]) {
    const native = new FakeNative();
    native.file = damaged;
    const { store, warnings } = makeStore(native);
    assert.equal(await store.load(), true, damaged);
    assert.deepEqual(warnings, ["history.json.bad-20260101T000000Z"], damaged);
    assert.deepEqual(native.sent("reconcile_recordings"), [], "recordings the damaged file named are kept");
    await store.addTake("after the damage");
    await store.save();
    assert.deepEqual(stored(native).map((e: { text: string }) => e.text), ["after the damage"]);
  }
});

test("a file that cannot be read or set aside is never written", async () => {
  const cases: { name: string; setUp: (native: FakeNative) => void }[] = [
    { name: "unreadable", setUp: (native) => (native.failRead = true) },
    { name: "damaged and kept in place", setUp: (native) => ((native.file = "{}"), (native.canSetAside = false)) },
  ];
  for (const c of cases) {
    const native = new FakeNative();
    c.setUp(native);
    const { store, warnings } = makeStore(native);
    assert.equal(await store.load(), false, c.name);
    const outcome = await store.addTake("shown but not kept");
    assert.equal(outcome.kind, "added", c.name);
    assert.equal(store.list.length, 1);
    await store.save();
    assert.deepEqual(native.sent("write_history"), [], c.name);
    assert.deepEqual(warnings, [], c.name);
  }
});

test("a take that arrives during the load is added after the loaded list", async () => {
  const native = new FakeNative();
  native.file = JSON.stringify([{ text: "old", ts: 1 }]);
  let release: () => void = () => undefined;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const read = native.readHistory;
  native.readHistory = async () => {
    await gate;
    return read();
  };
  const { store } = makeStore(native);
  const loading = store.load();
  const adding = store.addTake("new");
  release();
  await loading;
  await adding;
  await store.save();
  assert.deepEqual(stored(native).map((e: { text: string }) => e.text), ["new", "old"]);
});

test("writes reach the native side in the order asked, each with the list of its moment", async () => {
  const native = new FakeNative();
  const { store } = makeStore(native);
  await store.load();
  store.list.push({ text: "a", ts: 1, words: 1, originalTranscription: "a", aiMode: null });
  void store.save();
  store.list.push({ text: "b", ts: 2, words: 1, originalTranscription: "b", aiMode: null });
  await store.save();
  assert.deepEqual(native.sent("write_history").map((json) => JSON.parse(json as string).length), [1, 2]);
});

test("with history disabled nothing is loaded, added or written", async () => {
  const native = new FakeNative();
  native.file = JSON.stringify([{ text: "old" }]);
  const { store } = makeStore(native, { disabled: true });
  assert.equal(await store.load(), true);
  assert.equal(store.list.length, 0);
  assert.equal((await store.addTake("new")).kind, "none");
  await store.save();
  assert.deepEqual(native.sent("write_history"), []);
});
