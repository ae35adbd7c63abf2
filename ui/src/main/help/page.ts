// The Help page's own wiring: the scene waveforms of the spoken commands and
// their usage lines, fresh whenever the page is shown.
import { WaveCanvas } from "../../wave";
import { commandUsageLine } from "./usage";

export interface HelpHost {
  history(): readonly unknown[];
  historyDisabled(): boolean;
}

export function setupHelpPage(host: HelpHost): void {
  const page = document.getElementById("helpPage");
  if (!page) return;
  for (const canvas of page.querySelectorAll<HTMLCanvasElement>('canvas[data-voice="scene"]')) {
    const wave = new WaveCanvas(canvas, { signal: "synthetic", volume: 0.7 });
    wave.setMode("still");
    const card = canvas.closest<HTMLElement>(".help-command") ?? canvas;
    card.addEventListener("pointerenter", () => wave.setMode("listening"));
    card.addEventListener("pointerleave", () => wave.setMode("still"));
  }
  const fill = () => {
    for (const line of page.querySelectorAll<HTMLElement>("[data-command-usage]")) {
      const command = line.dataset.commandUsage;
      if (command !== "rewrite" && command !== "reply") continue;
      const text = commandUsageLine(command, host.history(), host.historyDisabled());
      if (line.textContent !== text) line.textContent = text;
    }
  };
  fill();
  if (typeof MutationObserver === "function")
    new MutationObserver(() => {
      if (!page.classList.contains("hidden")) fill();
    }).observe(page, { attributes: true, attributeFilter: ["class"] });
}
