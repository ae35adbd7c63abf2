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

export type UserSettings = Record<string, unknown> & {
  language?: string;
  favoriteLanguages?: string[];
  inputDevice?: string | null;
  hotkey?: string;
  secondaryHotkey?: string;
  cancelTranscriptionHotkey?: string;
  repasteTranscriptionHotkey?: string;
};
export type AppConfig = { user: UserSettings };
export type ActionReply = { success: boolean; error?: string };
export type PlatformInfo = { platform: string; isWayland: boolean; store: boolean; needsKeyboardGrant: boolean };
export type User = { id: string; email: string; created_at?: string; updated_at?: string };
export type AuthState = { authenticated: boolean; user: User | null };
export type WaylandSetupProgress = { step: string; message: string };
export type SupportBundleReply = ActionReply & { archivePath?: string; archiveName?: string };
export type VerifyReply = ActionReply & { data?: { user?: User | null } | null };

export interface Commands {
  get_app_version: { args: NoArgs; reply: string };
  renderer_ready: { args: NoArgs; reply: null };
  indicator_ready: { args: NoArgs; reply: null };
  legacy_local_storage: { args: { keys: string[] }; reply: Record<string, string> | null };
  get_platform_info: { args: NoArgs; reply: PlatformInfo };
  get_config: { args: NoArgs; reply: AppConfig | null };
  update_config: { args: { partial: { user: Partial<UserSettings> } }; reply: boolean };
  alert_dialog: { args: { message: string }; reply: null };
  open_external_url: { args: { url: string }; reply: ActionReply };
  create_diagnostics_support_bundle: { args: NoArgs; reply: SupportBundleReply };
  auth_get_current_user: { args: NoArgs; reply: User | null };
  request_otp: { args: { email: string }; reply: ActionReply };
  verify_otp: { args: { email: string; token: string }; reply: VerifyReply };
  auth_sign_out: { args: NoArgs; reply: ActionReply };
  auth_delete_account: { args: NoArgs; reply: ActionReply };
  quit_app: { args: NoArgs; reply: null };
  run_wayland_setup: { args: NoArgs; reply: null };
  run_wayland_undo: { args: NoArgs; reply: null };
  test_wayland_paste: { args: NoArgs; reply: ActionReply & Record<string, unknown> };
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
  // A round trip through the native side, for the page harness.
  bridge_echo: { args: { text: string }; reply: { text: string } };
}

export interface Events {
  "visual-state": unknown;
  "recording-started": unknown;
  "recording-stopped": { outcome?: string; totalTime?: number } | null;
  "transcription-complete": Record<string, unknown> | null;
  "transcription-final": Record<string, unknown> | null;
  "hotkey-fallback-used": { originalHotkey?: string; fallbackHotkey?: string; message?: string } | null;
  "hotkey-registration-failed": { message?: string } | null;
  "hotkey-unavailable": string | null;
  "hotkey-clash": { hotkey?: string; label?: string; clash?: string | null } | null;
  "cancel-hotkey-available": boolean;
  "auth-state-changed": AuthState | null;
  "show-otp-modal": unknown;
  "paste-preferences-updated": unknown;
  "dictionary-updated": { version?: number; entries?: unknown[] } | null;
  "language-changed": string | null;
  "keyboard-language-changed": unknown;
  "tone-changed": string | null;
  "input-device-changed": unknown;
  "favorites-changed": unknown;
  "navigate-to-settings": unknown;
  "config-synced": AppConfig | null;
  "update-download-progress": { status?: string; percent?: number } | null;
  "stop-audio-recording": unknown;
  "microphones-changed": unknown;
  "wayland-setup-progress": WaylandSetupProgress | null;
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
