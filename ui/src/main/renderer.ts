// Placeholder page of the main window: proves the bridge both ways.
import { callCommand, subscribeEvent } from "../bridge/client";

const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

document.addEventListener("DOMContentLoaded", async () => {
  const input = byId<HTMLInputElement>("bridgeInput");
  const reply = byId<HTMLOutputElement>("bridgeReply");
  const log = byId<HTMLOListElement>("eventLog");

  byId<HTMLButtonElement>("bridgeCheckBtn").addEventListener("click", async () => {
    try {
      const version = await callCommand("get_app_version");
      const echoed = await callCommand("bridge_echo", { text: input.value });
      reply.textContent = `${String(version)}: ${JSON.stringify(echoed)}`;
    } catch (error) {
      reply.textContent = `error: ${String(error)}`;
    }
  });

  await subscribeEvent("bridge-notice", ({ payload }) => {
    const item = document.createElement("li");
    item.textContent = JSON.stringify(payload);
    log.append(item);
  });
  // A session that asked to hold the ready report (tests of the event queue) reports it itself.
  if (sessionStorage.getItem("orvane.holdReady") !== "1")
    void callCommand("renderer_ready").catch(() => undefined);
});
