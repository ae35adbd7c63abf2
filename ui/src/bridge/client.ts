// What page bundles import: the very functions the bridge installed, typed by
// the command and event table.
import type { ArgsOf, CommandName, EventName, Events, ReplyOf } from "./commands";

export type EventRecord<P = unknown> = { event: string; payload: P };

type Bridge = {
  callCommand(name: string, args?: Record<string, unknown>): Promise<unknown>;
  subscribeEvent(name: string, handler: (event: EventRecord) => void): Promise<() => void>;
};

const bridge = (): Bridge => {
  const installed = (window as unknown as { __orvane?: Bridge }).__orvane;
  if (!installed) throw new Error("The native bridge is not installed");
  return installed;
};

// A command without arguments may leave them out.
type ArgsParam<K extends CommandName> = keyof ArgsOf<K> extends never ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

export const callCommand = <K extends CommandName>(name: K, ...[args]: ArgsParam<K>): Promise<ReplyOf<K>> =>
  bridge().callCommand(name, args ?? {}) as Promise<ReplyOf<K>>;

export const subscribeEvent = <E extends EventName>(name: E, handler: (event: EventRecord<Events[E]>) => void) =>
  bridge().subscribeEvent(name, handler as (event: EventRecord) => void);
