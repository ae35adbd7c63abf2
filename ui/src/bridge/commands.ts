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
  toggleRecordingHotkey?: boolean;
  typingWpm?: number | null;
  disableLocalTranscriptionHistory?: boolean;
  lastSeenReleaseNotesVersion?: string | null;
};
export type AppConfig = { user: UserSettings };
export type ActionReply = { success: boolean; error?: string };
export type PlatformInfo = { platform: string; isWayland: boolean; store: boolean; needsKeyboardGrant: boolean };
export type User = { id: string; email: string; created_at?: string; updated_at?: string };
export type AuthState = { authenticated: boolean; user: User | null };
export type WaylandSetupProgress = { step: string; message: string };
export type SupportBundleReply = ActionReply & { archivePath?: string; archiveName?: string };
export type VerifyReply = ActionReply & { data?: { user?: User | null } | null };

export type PastePreferencesRecord = {
  defaultMode?: string;
  modeMap?: Record<string, string>;
  recentTargets?: { id: string; name?: string; lastUsed?: number }[];
};
export type PastePreferencesReply = { success: boolean; preferences?: PastePreferencesRecord; error?: string };
export type HookTestReply = { ok: boolean; stdout?: string; stderr?: string; error?: string | null };
export type HotkeyOutcome = { outcome: string; error?: string };
export type DictionarySection = { version?: number; entries?: unknown[] };
export type DictionaryEntryArg = Record<string, unknown>;
export type DictionaryUpsertReply = { success: boolean; entry?: { id?: unknown } | null; dictionary?: DictionarySection; error?: string };
export type DictionaryRemoveReply = { success: boolean; dictionary?: DictionarySection; error?: string };
export type CaptureHotkeyReply = { outcome: string; hotkey?: string; needsConfirmation?: boolean; hint?: string; error?: string };

export interface Commands {
  get_app_version: { args: NoArgs; reply: string };
  renderer_ready: { args: NoArgs; reply: null };
  indicator_ready: { args: NoArgs; reply: null };
  legacy_local_storage: { args: { keys: string[] }; reply: Record<string, string> | null };
  get_platform_info: { args: NoArgs; reply: PlatformInfo };
  // The framework's answer whether the calling page's own window is shown.
  "plugin:window|is_visible": { args: NoArgs; reply: boolean };
  get_config: { args: NoArgs; reply: AppConfig | null };
  update_config: { args: { partial: { user: Partial<UserSettings> } }; reply: boolean };
  alert_dialog: { args: { message: string }; reply: null };
  open_external_url: { args: { url: string }; reply: ActionReply };
  share_copy_image: { args: { pngDataUrl: string }; reply: ActionReply };
  share_save_file: { args: { filename: string; dataBase64: string }; reply: ActionReply & { path?: string } };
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
  read_history: { args: NoArgs; reply: string | null };
  write_history: { args: { json: string }; reply: null };
  clear_history: { args: NoArgs; reply: null };
  set_aside_history: { args: NoArgs; reply: string | null };
  reconcile_recordings: { args: { ids: string[] }; reply: null };
  delete_recording: { args: { id: string }; reply: null };
  clear_recordings: { args: NoArgs; reply: null };
  show_recording_in_folder: { args: { id: string }; reply: boolean | null };
  set_appearance: { args: { appearance: string }; reply: boolean };
  set_launch_at_startup: { args: { enabled: boolean }; reply: boolean };
  tone_previews: { args: NoArgs; reply: Partial<Record<string, string>> | null };
  list_microphones: { args: NoArgs; reply: unknown };
  get_keyboard_language: { args: NoArgs; reply: { language: string | null } | null };
  set_favorite_languages: { args: { languages: string[] }; reply: boolean };
  set_language_mode: { args: { mode: "keyboard" | "auto" }; reply: boolean };
  confirm_dialog: { args: { message: string }; reply: boolean };
  paste_preferences_get: { args: NoArgs; reply: PastePreferencesRecord | null };
  paste_preferences_set: { args: { appId: string; mode: string }; reply: PastePreferencesReply };
  paste_preferences_default_set: { args: { mode: string }; reply: PastePreferencesReply };
  paste_preferences_remove: { args: { appId: string }; reply: PastePreferencesReply };
  test_hook: { args: { command: string }; reply: HookTestReply };
  format_hotkey: { args: { hotkey: string }; reply: string };
  capture_hotkey: { args: { role: string }; reply: CaptureHotkeyReply };
  set_hotkey: { args: { role: string; hotkey: string }; reply: HotkeyOutcome };
  reset_hotkey_to_default: { args: NoArgs; reply: HotkeyOutcome };
  request_microphone_access: { args: NoArgs; reply: string };
  allow_hotkey_prompt: { args: NoArgs; reply: null };
  allow_shortcut_prompt: { args: NoArgs; reply: null };
  reveal_first_run_window: { args: NoArgs; reply: null };
  set_first_run_capture_state: { args: { active: boolean }; reply: null };
  start_recording: { args: NoArgs; reply: unknown };
  stop_recording: { args: NoArgs; reply: unknown };
  get_heard_from_ask: { args: NoArgs; reply: boolean };
  save_heard_from: { args: { source: string; detail?: string }; reply: boolean };
  get_wayland_dependency_status: { args: NoArgs; reply: boolean | null };
  request_keyboard_control: { args: NoArgs; reply: { granted?: boolean } | null };
  set_last_seen_release_notes_version: { args: { version: string }; reply: unknown };
  get_usage_stats: { args: { query: { days: number; include: string[] } }; reply: unknown };
  sync_preferences_now: { args: NoArgs; reply: unknown };
  dictionary_get: { args: NoArgs; reply: DictionarySection | null };
  dictionary_upsert: { args: { entry: DictionaryEntryArg }; reply: DictionaryUpsertReply };
  dictionary_remove: { args: { entryId: string }; reply: DictionaryRemoveReply };
  dictionary_test: { args: { entry: DictionaryEntryArg }; reply: { willTrigger?: boolean } | null };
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
  "interactive-state": { region: string } | null;
  "interactive-click": { region: string } | null;
  "bridge-notice": unknown;
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];
export type EventName = keyof Events;
