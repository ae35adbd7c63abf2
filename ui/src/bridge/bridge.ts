// The page side of the native bridge, installed into every page of our web
// views before any page script runs. Pages and WebDriver scripts reach it as
// the frozen global `window.__orvane`.

type EventRecord = { event: string; payload: unknown };
type EventHandler = (event: EventRecord) => void;

interface ReplyChannel {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyChannel | undefined> };
  }
}

(() => {
  // Taken now, before page scripts could replace it.
  const channel = window.webkit?.messageHandlers?.orvane;
  const handlers = new Map<string, Set<EventHandler>>();

  // The engine's error objects may come from another realm, so no instanceof.
  const errorText = (error: unknown): string =>
    typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string"
      ? (error as { message: string }).message
      : String(error);

  function callCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (!channel) return Promise.reject("The native bridge is not available");
    let message: string;
    try {
      message = JSON.stringify({ name, args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return channel.postMessage(message).then(
      (reply) => JSON.parse(String(reply)),
      (error) => {
        throw errorText(error);
      },
    );
  }

  function subscribeEvent(name: string, handler: EventHandler): Promise<() => void> {
    let set = handlers.get(name);
    if (!set) {
      set = new Set();
      handlers.set(name, set);
    }
    // A wrapper per subscription, so the same function can be subscribed twice.
    const entry: EventHandler = (event) => handler(event);
    set.add(entry);
    return Promise.resolve(() => {
      handlers.get(name)?.delete(entry);
    });
  }

  function dispatch(name: string, payload: unknown): void {
    for (const handler of [...(handlers.get(name) ?? [])]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(`Handler of ${name} failed`, error);
      }
    }
  }

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__orvane", { value: Object.freeze({ callCommand, subscribeEvent }), ...fixed });
  Object.defineProperty(window, "__orvaneDispatch", { value: dispatch, ...fixed });
})();

export {};
