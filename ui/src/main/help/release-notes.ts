// The release notes built into the page, one entry per release, with the
// version order and the date forms the "What's new" dialog uses.
import { compareVersions, newerThanSeen } from "./versions";

export type ReleaseItemKind = "new" | "improved" | "fixed";
export interface ReleaseItem {
  kind: ReleaseItemKind;
  text: string;
}
export interface ReleaseDemo {
  say: string;
  typed: string[];
  caption?: string;
}
export interface ReleaseEntry {
  version: string;
  date: string;
  headline: string;
  lead?: string;
  demo?: ReleaseDemo;
  items?: ReleaseItem[];
}

export const KIND_LABELS: Record<ReleaseItemKind, string> = { new: "New", improved: "Improved", fixed: "Fixed" };

const entry = (version: string, date: string, headline: string, lead: string, items: ReleaseItem[], demo?: ReleaseDemo): [string, ReleaseEntry] => [
  version,
  { version, date, headline, lead, items, ...(demo ? { demo } : {}) },
];
const n = (text: string): ReleaseItem => ({ kind: "new", text });
const i = (text: string): ReleaseItem => ({ kind: "improved", text });
const f = (text: string): ReleaseItem => ({ kind: "fixed", text });

export const RELEASE_NOTES: Record<string, ReleaseEntry> = Object.fromEntries([
  entry("1.2.3", "2026-04-23", "Steadier recording and a clearer tray", "A small release that makes every take start and stop more reliably.", [
    i("The tray icon now shows when Orvane is listening."),
    f("A take that started while another was finishing no longer got lost."),
  ]),
  entry("1.3.0", "2026-05-07", "Guided onboarding, synced preferences, and safer formatting", "Getting started takes a minute now, and your preferences follow you.", [
    n("A guided setup walks you through your first dictation."),
    n("Your preferences are saved to your account and follow you to other computers."),
    i("Formatting leaves your words alone when it is unsure."),
  ]),
  entry("1.3.1", "2026-05-17", "Safer formatting, spoken SQL, and better Linux reliability", "Formatting is more careful, and technical dictation got smarter.", [
    n("Spoken SQL queries are typed as code."),
    i("Formatting keeps names and numbers exactly as you said them."),
    f("Recording on some Linux desktops stopped after a few seconds."),
  ]),
  entry("1.3.2", "2026-05-22", "Cleaner formatting, Windows fixes, and steadier insertion", "Text lands where your cursor is more often, and looks tidier when it does.", [
    i("Lists and paragraphs come out cleaner."),
    f("Pasting into some Windows apps dropped the first character."),
    f("Insertion no longer races the app you switched to."),
  ]),
  entry("1.3.3", "2026-06-06", "Improved Linux recording and more reliable typing", "Linux users get a better microphone picker and steadier typing.", [
    i("Recording picks the right microphone on PipeWire systems."),
    f("Typing into terminals no longer skipped characters."),
  ]),
  entry("1.3.4", "2026-06-12", "Mouse-button hotkeys and bug fixes", "Your mouse's side buttons can start a take now.", [
    n("Mouse buttons can be used as hotkeys."),
    f("The hotkey could stop working after the computer woke from sleep."),
  ]),
  entry("1.3.5", "2026-06-19", "Automatic text insertion across every desktop", "Orvane chooses between typing and pasting for each app by itself.", [
    n("Text insertion picks typing or pasting per app."),
    i("Your clipboard is put back after a paste."),
  ]),
  entry("1.3.6", "2026-06-25", "Recording hooks and a language safety net", "Run your own commands around a take, and never lose one to the wrong language.", [
    n("Hooks run a command before a take starts and after it stops."),
    n("When a take sounds like another language, Orvane asks before typing it."),
  ]),
  entry(
    "1.3.7",
    "2026-07-08",
    "A fresh app design and smarter formatting",
    "Orvane has a new look, and formatting understands what you are writing.",
    [i("Every page was redesigned for clarity."), i("Formatting recognises e-mails, lists and code."), f("The History page scrolled back to the top after every take.")],
    {
      say: "Open a terminal, go to the project folder, then run npm install",
      typed: ["Open a terminal.", "Go to the project folder.", "Run `npm install`."],
      caption: "Spoken steps become a numbered list, with the command as code.",
    },
  ),
  entry("1.3.8", "2026-07-13", "Dark Mode, Save Recordings Locally and more", "Easier on the eyes at night, and your takes can stay on your computer.", [
    n("Dark Mode follows your system or your choice."),
    n("Recordings can be saved on this computer."),
  ]),
  entry("1.3.9", "2026-07-19", "Effortless Orvane Updates and some bug fixes", "Updates download quietly and install when you quit.", [
    n("Updates download in the background."),
    f("The settings window could open off screen."),
  ]),
  entry("1.4.0", "2026-07-24", "A big transcription speed boost", "Your words arrive much sooner after you stop speaking.", [
    i("Audio streams while you speak, so most text is ready when you let go."),
  ]),
  entry("1.4.1", "2026-08-02", "Zazav Erivavode just got way smarter", "Formatting understands more of what you mean.", [
    i("Fillers and restarts are tidied more reliably."),
    f("Formatted text sometimes lost a trailing question mark."),
  ]),
  entry("1.4.2", "2026-08-12", "Time-saved metrics now use your real typing speed", "Measure your typing once and every number is yours.", [
    n("A one-minute typing test sets your own typing speed."),
    i("Time saved is counted against that speed."),
  ]),
  entry("1.5.0", "2026-08-30", "Rewrite and reply with your voice", "Two spoken commands change text for you.", [
    n("Say “rewrite” over selected text to change it."),
    n("Say “reply” with a copied message to answer it."),
  ]),
  entry("1.5.1", "2026-09-05", "A Microphone menu in the tray, quicker text after you stop, and Linux fixes arrive in 1.5.1", "Switch microphones without opening the window.", [
    n("The tray menu lists your microphones."),
    i("Text arrives sooner after a take stops."),
    f("The indicator could stay on screen on some Linux desktops."),
  ]),
  entry("1.5.2", "2026-09-14", "Improvements to Zazav Erivavode, fewer unwanted Dictionary offers, and more fixes arrive in 1.5.2", "Fewer interruptions while you work.", [
    i("Dictionary suggestions appear only for real corrections."),
    f("Some long takes were cut short."),
  ]),
  entry("1.5.3", "2026-09-21", "Much cleaner long dictations in accented languages, emails laid out as letters, and a History limit that sticks arrive in 1.5.3", "Long takes in accented languages read far better.", [
    i("Accented characters survive long dictations."),
    n("E-mails are laid out as letters."),
    f("The History limit reset after a restart."),
  ]),
  entry("1.5.4", "2026-09-23", "A Linux desktop crash fixed and a simpler first run", "A quick fix release.", [
    f("Orvane could crash on some Linux desktops at start."),
    i("The first run asks for less."),
  ]),
  entry("1.6.0", "2026-10-11", "Rebuilt from the ground up, with a long list of Linux fixes", "The app was rebuilt to be faster and lighter.", [
    i("Orvane starts faster and uses less memory."),
    f("Many Linux desktops type and paste more reliably."),
  ]),
  entry("1.6.4", "2026-10-21", "Edit your takes in History, a fresh look, and fixes across Linux, Windows and Mac", "History became a place to fix things.", [
    n("Takes can be edited in History."),
    i("A fresh look across the app."),
  ]),
  entry(
    "1.6.5",
    "2026-11-05",
    "The new Zazav Erivavode, a new look, a clearer History, a one-step Windows installer, and fixes across Linux, Windows and Mac",
    "Formatting was rebuilt, and History shows what changed.",
    [n("Zazav Erivavode formats with the new engine."), i("History shows each change to a take."), f("The hotkey could stop after switching keyboard layouts.")],
  ),
]);

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

function readDate(text: string): { year: string; month: number; day: number } | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  return { year: match[1], month, day };
}

export function formatReleaseDate(text: string): string | null {
  const date = readDate(text);
  return date ? `${MONTHS[date.month - 1]} ${date.day}, ${date.year}` : null;
}

export function formatReleaseDay(text: string): string | null {
  const date = readDate(text);
  return date ? `${MONTHS[date.month - 1].slice(0, 3)} ${date.day}` : null;
}

// The versions of the table, newest first.
export const versionsNewestFirst = (notes: Record<string, ReleaseEntry>): string[] =>
  Object.keys(notes).sort((a, b) => compareVersions(b, a));

// Whether the start-up check opens the dialog for the running version.
export const shouldShowWhatsNew = (notes: Record<string, ReleaseEntry>, current: string, lastSeen: unknown): boolean =>
  !!notes[current] && newerThanSeen(current, lastSeen);

// A typed line's pieces: text between a pair of backticks is code; empty pieces are skipped.
export function typedPieces(line: string): { code: boolean; text: string }[] {
  const pieces = line.split("`");
  // An unpaired last backtick stays plain text.
  if (pieces.length % 2 === 0) pieces[pieces.length - 2] += "`" + pieces.pop();
  return pieces.map((text, index) => ({ code: index % 2 === 1, text })).filter((piece) => piece.text !== "");
}

// The meta line of the dialog.
export function whatsNewMeta(entry: ReleaseEntry): string {
  const date = formatReleaseDate(entry.date);
  return ["What's new", `Version ${entry.version}`, ...(date ? [date] : [])].join(" · ");
}
