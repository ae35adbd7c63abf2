// The compact player of a take's saved recording: play and pause, a seek
// track drawn as the recording's waveform, and the elapsed and total time.
import { el } from "../../dom/el";
import { paintStaticCanvas, waveformColours } from "../../wave";
import { waveformLevels } from "./wav";
import { icon } from "./view";

const SEEK_STEP_S = 5;

export function playerTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// Where a key on the track moves the play head, never past the ends.
export const seekTarget = (current: number, duration: number, forward: boolean): number =>
  Math.min(duration, Math.max(0, current + (forward ? SEEK_STEP_S : -SEEK_STEP_S)));

// The played part in the user's waveform colours, the rest in the track's own text colour.
// Drawn again when the track's size or the theme changes, until the returned stop:
// the watches hold the player and the recording's bytes, so whoever removes the
// player calls it (a hidden page sees no size change to find out by itself).
export function drawRecordingWave(player: HTMLElement, bytes: ArrayBuffer): () => void {
  const canvases = [...player.querySelectorAll<HTMLCanvasElement>("canvas.history-wave-bars")];
  const draw = () => {
    let drawn = false;
    for (const canvas of canvases) {
      const text = getComputedStyle(canvas).color;
      const [first, second] = canvas.classList.contains("is-played") ? waveformColours() : [text, text];
      drawn = paintStaticCanvas(canvas, (count) => waveformLevels(bytes, count), first, second) || drawn;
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
  return stop;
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
