// Proves that our own scripts run under the policy, and records events.
window.probeRan = true;
window.received = [];
window.orvaneReady = window.__orvane.subscribeEvent("test-event", (event) => {
  window.received.push(event.payload);
});
