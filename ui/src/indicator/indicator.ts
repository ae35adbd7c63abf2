// Placeholder page of the recording indicator: shows the state it is sent.
import { callCommand, subscribeEvent } from "../bridge/client";
import { byId } from "../dom/el";

document.addEventListener("DOMContentLoaded", async () => {
  const state = byId<HTMLDivElement>("indicatorState");
  await subscribeEvent("visual-state", ({ payload }) => {
    state.textContent = typeof payload === "string" ? payload : JSON.stringify(payload);
  });
  void callCommand("indicator_ready").catch(() => undefined);
});
