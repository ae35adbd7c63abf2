// The page-side bridge in a bare script context with a fake reply channel.
//   node --test ui/test/bridge.test.mjs   (BRIDGE_JS names the built bridge)
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const source = readFileSync(process.env.BRIDGE_JS, "utf8");

function load(channel) {
  const sandbox = { console: { error() {} } };
  sandbox.window = sandbox;
  if (channel) sandbox.webkit = { messageHandlers: { orvane: channel } };
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox);
  return sandbox;
}

test("callCommand sends the name and arguments as JSON and parses the reply", async () => {
  const sent = [];
  const page = load({ postMessage: async (message) => (sent.push(message), JSON.stringify({ ok: [1, "two"] })) });
  const reply = await page.__orvane.callCommand("get_config", { someKey: true });
  assert.deepEqual(JSON.parse(JSON.stringify(reply)), { ok: [1, "two"] });
  assert.deepEqual(JSON.parse(sent[0]), { name: "get_config", args: { someKey: true } });
  await page.__orvane.callCommand("quit_app");
  assert.deepEqual(JSON.parse(sent[1]), { name: "quit_app", args: {} });
});

test("a failed command rejects with the native error text", async () => {
  const page = load({ postMessage: async () => { throw new Error("Command nope not found"); } });
  await assert.rejects(page.__orvane.callCommand("nope"), (error) => error === "Command nope not found");
});

test("without the native channel every call rejects", async () => {
  const page = load(null);
  await assert.rejects(page.__orvane.callCommand("get_config"), (e) => e === "The native bridge is not available");
});

test("events reach their subscribers until they unsubscribe, and one failing handler spoils nothing", async () => {
  const page = load({ postMessage: async () => "null" });
  const heard = [];
  const stop = await page.__orvane.subscribeEvent("language-changed", (event) => heard.push(event));
  await page.__orvane.subscribeEvent("language-changed", () => { throw new Error("broken handler"); });
  await page.__orvane.subscribeEvent("language-changed", (event) => heard.push(event.payload));
  page.__orvaneDispatch("language-changed", "de");
  page.__orvaneDispatch("tone-changed", "casual");
  stop();
  page.__orvaneDispatch("language-changed", "fr");
  assert.deepEqual(JSON.parse(JSON.stringify(heard)), [{ event: "language-changed", payload: "de" }, "de", "fr"]);
});

test("the global is frozen and cannot be replaced", () => {
  const page = load({ postMessage: async () => "null" });
  const bridge = page.__orvane;
  assert.ok(Object.isFrozen(bridge));
  assert.throws(() => Object.defineProperty(page, "__orvane", { value: {} }));
  assert.throws(() => { page.__orvane = null; });
  assert.throws(() => { bridge.callCommand = null; });
  assert.equal(page.__orvane, bridge);
});
