// Placeholder page of the recording indicator: shows the state it is sent,
// and tells the window what it painted and where it can be clicked.
import { callCommand, subscribeEvent } from "../bridge/client";
import { byId } from "../dom/el";

const afterFrames = (count: number, then: () => void): void => {
  if (count <= 0) then();
  else requestAnimationFrame(() => afterFrames(count - 1, then));
};

document.addEventListener("DOMContentLoaded", async () => {
  const state = byId<HTMLDivElement>("indicatorState");
  let shown = false;

  // The window lets clicks through everywhere but these boxes.
  let regionsQueued = false;
  const reportRegions = (): void => {
    if (regionsQueued) return;
    regionsQueued = true;
    requestAnimationFrame(() => {
      regionsQueued = false;
      const box = state.getBoundingClientRect();
      const regions =
        shown && box.width > 1 && box.height > 1
          ? [{ id: "pill", x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) }]
          : [];
      void callCommand("set_interactive_regions", { regions }).catch(() => undefined);
    });
  };

  // A late font or a longer text changes the pill's box without any event of ours.
  new ResizeObserver(() => reportRegions()).observe(state);

  await subscribeEvent("visual-state", ({ payload }) => {
    state.textContent = typeof payload === "string" ? payload : JSON.stringify(payload);
    const record = (payload ?? {}) as { kind?: unknown; sessionId?: unknown };
    shown = record.kind !== "hidden";
    reportRegions();
    const sessionId = typeof record.sessionId === "string" ? record.sessionId : null;
    afterFrames(3, () => void callCommand("visual_state_painted", { sessionId }).catch(() => undefined));
  });
  window.addEventListener("resize", () => {
    reportRegions();
    afterFrames(3, () =>
      void callCommand("indicator_resize_painted", { width: window.innerWidth, height: window.innerHeight }).catch(
        () => undefined,
      ),
    );
  });
  void callCommand("indicator_ready").catch(() => undefined);
});
