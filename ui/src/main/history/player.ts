// The compact player of a take's saved recording: play and pause, a seek
// track drawn as the recording's waveform, and the elapsed and total time.
import { el } from "../../dom/el";
import { waveformLevels } from "./wav";
import { icon } from "./view";

const SEEK_STEP_S = 5;
// The waveform geometry of the main window: bars 3 wide every 5 in a box 28 high.
const BAR_WIDTH = 3;
const BAR_PITCH = 5;
const BOX_HEIGHT = 28;
const MIN_BAR = 2;

export function playerTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// Where a key on the track moves the play head, never past the ends.
export const seekTarget = (current: number, duration: number, forward: boolean): number =>
  Math.min(duration, Math.max(0, current + (forward ? SEEK_STEP_S : -SEEK_STEP_S)));

function cssColor(element: Element, name: string, fallback: string): string {
  const value = getComputedStyle(element).getPropertyValue(name).trim();
  return value || fallback;
}

function paintBars(canvas: HTMLCanvasElement, bytes: ArrayBuffer, colors: [string, string]): boolean {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const scale = height / BOX_HEIGHT;
  const bars = Math.floor((width / scale + (BAR_PITCH - BAR_WIDTH)) / BAR_PITCH);
  const levels = waveformLevels(bytes, bars);
  if (!levels) return false;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  const context = canvas.getContext("2d");
  if (!context) return false;
  context.setTransform(ratio * scale, 0, 0, ratio * scale, 0, 0);
  context.clearRect(0, 0, width / scale, BOX_HEIGHT);
  const gradient = context.createLinearGradient(0, 0, width / scale, 0);
  gradient.addColorStop(0, colors[0]);
  gradient.addColorStop(1, colors[1]);
  context.fillStyle = gradient;
  levels.forEach((level, index) => {
    const bar = Math.max(MIN_BAR, level * BOX_HEIGHT);
    context.fillRect(index * BAR_PITCH, (BOX_HEIGHT - bar) / 2, BAR_WIDTH, bar);
  });
  return true;
}

export function drawRecordingWave(player: HTMLElement, bytes: ArrayBuffer): void {
  const canvases = [...player.querySelectorAll<HTMLCanvasElement>("canvas.history-wave-bars")];
  const draw = () => {
    let drawn = false;
    for (const canvas of canvases) {
      const played = canvas.classList.contains("is-played");
      const colors: [string, string] = played
        ? [cssColor(canvas, "--wave-1", cssColor(canvas, "--waveform-violet", "#8b5cf6")), cssColor(canvas, "--wave-2", cssColor(canvas, "--waveform-lilac", "#c4b5fd"))]
        : [getComputedStyle(canvas).color, getComputedStyle(canvas).color];
      drawn = paintBars(canvas, bytes, colors) || drawn;
    }
    player.classList.toggle("has-wave", drawn);
  };
  draw();
  const track = player.querySelector(".history-wave");
  const dark = matchMedia("(prefers-color-scheme: dark)");
  const resized = typeof ResizeObserver === "function" ? new ResizeObserver(() => (player.isConnected ? draw() : stop())) : null;
  const themed = () => (player.isConnected ? draw() : stop());
  function stop() {
    resized?.disconnect();
    dark.removeEventListener("change", themed);
  }
  if (track) resized?.observe(track);
  dark.addEventListener("change", themed);
}

export function buildAudioPlayer(audio: HTMLAudioElement): HTMLElement {
  const toggle = el("button", { class: "btn btn-icon btn-secondary audio-player-toggle", type: "button", "aria-label": "Play recording" });
  const setIcon = (name: string) => toggle.replaceChildren(icon(name, 12, 2.25));
  setIcon("play");
  const track = el("div", {
    class: "audio-player-track history-wave",
    role: "slider",
    "aria-label": "Seek recording",
    "aria-valuemin": "0",
    "aria-valuemax": "100",
    "aria-valuenow": "0",
    tabindex: "0",
  }, [
    el("canvas", { class: "history-wave-bars", "aria-hidden": "true" }),
    el("canvas", { class: "history-wave-bars is-played", "aria-hidden": "true" }),
  ]);
  const elapsed = el("span", { class: "audio-player-elapsed" }, ["0:00"]);
  const total = el("span", { class: "audio-player-total" }, ["0:00"]);
  const time = el("span", { class: "audio-player-time" }, [elapsed, el("span", { class: "audio-player-time-sep" }, ["/"]), total]);
  audio.classList.add("audio-player-source");
  const player = el("div", { class: "audio-player history-take-player" }, [toggle, track, time, audio]);

  const duration = () => (Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : 0);
  const progress = () => {
    const length = duration();
    const fraction = length > 0 ? audio.currentTime / length : 0;
    const percent = Math.min(100, Math.max(0, fraction * 100));
    track.style.setProperty("--played", `${percent}%`);
    elapsed.textContent = playerTime(audio.currentTime);
    track.setAttribute("aria-valuenow", String(Math.round(percent)));
    track.setAttribute("aria-valuetext", `${elapsed.textContent} of ${total.textContent}`);
  };
  const frame = () => {
    progress();
    if (!audio.paused && player.isConnected) requestAnimationFrame(frame);
  };
  const playing = (on: boolean) => {
    player.classList.toggle("is-playing", on);
    setIcon(on ? "pause" : "play");
    toggle.setAttribute("aria-label", on ? "Pause recording" : "Play recording");
  };
  const playOrPause = () => {
    if (audio.paused) void audio.play().catch(() => undefined);
    else audio.pause();
  };

  toggle.addEventListener("click", playOrPause);
  audio.addEventListener("loadedmetadata", () => {
    total.textContent = playerTime(audio.duration);
    progress();
  });
  audio.addEventListener("durationchange", () => (total.textContent = playerTime(audio.duration)));
  audio.addEventListener("timeupdate", progress);
  audio.addEventListener("play", () => {
    playing(true);
    requestAnimationFrame(frame);
  });
  audio.addEventListener("pause", () => playing(false));
  audio.addEventListener("ended", () => {
    playing(false);
    progress();
  });

  const seekTo = (clientX: number) => {
    const box = track.getBoundingClientRect();
    if (box.width <= 0 || duration() <= 0) return;
    const fraction = Math.min(1, Math.max(0, (clientX - box.left) / box.width));
    audio.currentTime = fraction * duration();
    progress();
  };
  track.addEventListener("pointerdown", (event) => {
    track.setPointerCapture?.(event.pointerId);
    seekTo(event.clientX);
  });
  track.addEventListener("pointermove", (event) => {
    if (track.hasPointerCapture?.(event.pointerId)) seekTo(event.clientX);
  });
  track.addEventListener("keydown", (event) => {
    if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
      if (duration() <= 0) return;
      event.preventDefault();
      audio.currentTime = seekTarget(audio.currentTime, duration(), event.key === "ArrowRight");
      progress();
    } else if (event.key === " " || event.key === "Enter") {
      event.preventDefault();
      playOrPause();
    }
  });
  return player;
}
