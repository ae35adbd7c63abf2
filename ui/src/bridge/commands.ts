// The named commands and events the pages use, with their argument, reply and
// payload types: a misspelt name or a wrong argument fails the type check.
// Each page adds the rows it needs.

type NoArgs = Record<never, never>;
// The session of the state the indicator page shows; null when it shows none.
type SessionArg = { sessionId: string | null };

// A clickable area of the indicator page, in CSS pixels from its top left.
export interface Region {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Commands {
  get_app_version: { args: NoArgs; reply: string };
  renderer_ready: { args: NoArgs; reply: null };
  indicator_ready: { args: NoArgs; reply: null };
  visual_state_painted: { args: SessionArg; reply: null };
  indicator_resize_painted: { args: { width: number; height: number }; reply: null };
  set_interactive_regions: { args: { regions: Region[] }; reply: null };
  cancel_recording: { args: NoArgs; reply: null };
  always_type_in_app: { args: SessionArg & { targetId: string }; reply: null };
  dismiss_magic_format: { args: SessionArg; reply: null };
  set_magic_format_diff_expanded_default: { args: { expanded: boolean }; reply: null };
  language_confirm_select: { args: SessionArg & { language: string }; reply: null };
  language_confirm_dismiss: { args: SessionArg; reply: null };
  dictionary_suggestion_accept: { args: SessionArg; reply: null };
  dictionary_suggestion_dismiss: { args: SessionArg; reply: null };
  // The placeholder main page's round trip through the native side.
  bridge_echo: { args: { text: string }; reply: { text: string } };
}

export interface Events {
  "visual-state": unknown;
  "retry-state": { isRetrying: boolean; attempt: number; maxRetries: number };
  "audio-levels": number | null;
  "waveform-gradient": { color1Enabled: boolean; color1: string; color2Enabled: boolean; color2: string };
  "pointer-left": null;
  "bridge-notice": unknown;
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];
export type EventName = keyof Events;
