import assert from "node:assert/strict";
import { test } from "node:test";
import { TakeToggle, type TakeCommand } from "./take-toggle";

// A native side whose start answers only when the test says so.
function rig() {
  const sent: TakeCommand[] = [];
  const starts: { answer: (started: unknown) => void; fail: () => void }[] = [];
  let recording = false;
  const toggle = new TakeToggle(
    (command) => {
      sent.push(command);
      if (command === "stop_recording") return Promise.resolve(true);
      return new Promise((resolve, reject) => starts.push({ answer: resolve, fail: () => reject(new Error("gone")) }));
    },
    () => recording,
  );
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  return { sent, starts, toggle, settle, setRecording: (on: boolean) => (recording = on) };
}

test("a press before the take has begun becomes its stop once the start has answered", async () => {
  const { sent, starts, toggle, settle, setRecording } = rig();
  toggle.toggle();
  toggle.toggle();
  toggle.toggle();
  await settle();
  assert.deepEqual(sent, ["start_recording"], "nothing more goes out while the start runs");

  // The take's start event may come before the command's answer.
  setRecording(true);
  starts[0].answer(true);
  await settle();
  assert.deepEqual(sent, ["start_recording", "stop_recording"], "one stop, after the start");

  setRecording(false);
  toggle.toggle();
  assert.deepEqual(sent, ["start_recording", "stop_recording", "start_recording"], "the next press starts again");
});

test("a held stop is dropped when the start began no take", async () => {
  for (const end of ["declined", "failed"] as const) {
    const { sent, starts, toggle, settle } = rig();
    toggle.toggle();
    toggle.toggle();
    if (end === "declined") starts[0].answer(false);
    else starts[0].fail();
    await settle();
    assert.deepEqual(sent, ["start_recording"], end);
    toggle.toggle();
    assert.deepEqual(sent, ["start_recording", "start_recording"], `${end}: the next press starts`);
  }
});

test("a take the start answered for is stopped by the next press, before the page hears it began", async () => {
  const { sent, starts, toggle, settle, setRecording } = rig();
  toggle.toggle();
  starts[0].answer(true);
  await settle();
  assert.deepEqual(sent, ["start_recording"], "no stop was asked for");
  toggle.toggle();
  assert.deepEqual(sent, ["start_recording", "stop_recording"]);

  // Started and ended elsewhere (the hotkey stopped it): the next press starts a new take.
  toggle.toggle();
  starts[1].answer(true);
  await settle();
  setRecording(true);
  setRecording(false);
  toggle.ended();
  toggle.toggle();
  assert.deepEqual(sent, ["start_recording", "stop_recording", "start_recording", "start_recording"]);
});

test("the end of an earlier take heard while a start runs does not cancel the held stop", async () => {
  const { sent, starts, toggle, settle } = rig();
  toggle.toggle();
  toggle.toggle();
  toggle.ended();
  starts[0].answer(true);
  await settle();
  assert.deepEqual(sent, ["start_recording", "stop_recording"]);
});
