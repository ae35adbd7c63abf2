// Placeholder page of the recording indicator: shows the state it is sent.
import { callCommand, subscribeEvent } from "../bridge/client";

document.addEventListener("DOMContentLoaded", async () => {
  const state = document.getElementById("indicatorState") as HTMLDivElement;
  await subscribeEvent("visual-state", ({ payload }) => {
    state.textContent = typeof payload === "string" ? payload : JSON.stringify(payload);
  });
  void callCommand("indicator_ready").catch(() => undefined);
});
