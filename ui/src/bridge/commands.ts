// The named commands and events the pages use, with their argument, reply and
// payload types: a misspelt name or a wrong argument fails the type check.
// Each page adds the rows it needs.

type NoArgs = Record<never, never>;

export interface Commands {
  get_app_version: { args: NoArgs; reply: string };
  renderer_ready: { args: NoArgs; reply: null };
  indicator_ready: { args: NoArgs; reply: null };
  // The placeholder main page's round trip through the native side.
  bridge_echo: { args: { text: string }; reply: { text: string } };
}

export interface Events {
  "visual-state": unknown;
  "bridge-notice": unknown;
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];
export type EventName = keyof Events;
