// What page bundles import: the very functions the bridge installed.

export type EventRecord = { event: string; payload: unknown };

type Bridge = {
  callCommand(name: string, args?: Record<string, unknown>): Promise<unknown>;
  subscribeEvent(name: string, handler: (event: EventRecord) => void): Promise<() => void>;
};

const bridge = (): Bridge => {
  const installed = (window as unknown as { __orvane?: Bridge }).__orvane;
  if (!installed) throw new Error("The native bridge is not installed");
  return installed;
};

export const callCommand = (name: string, args: Record<string, unknown> = {}) => bridge().callCommand(name, args);
export const subscribeEvent = (name: string, handler: (event: EventRecord) => void) =>
  bridge().subscribeEvent(name, handler);
