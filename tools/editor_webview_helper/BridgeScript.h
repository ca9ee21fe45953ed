#pragma once

// The page's native bridge, injected into the top frame at document start,
// only for pages of the editor's own origin. It captures the message handler
// before any page script runs and offers the event API the page uses:
// emitEvent and addEventListener, plus emitByBackend for the native side,
// which hands every payload over as JSON text.
static const char* const editorBridgeScript = R"JS(
(function () {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__juce__;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let nextListener = 0;
  const backend = {
    emitEvent(eventId, payload) {
      post(JSON.stringify({ eventId: String(eventId), payload: payload === undefined ? null : payload }));
    },
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = ++nextListener;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener(token) {
      if (Array.isArray(token) && listeners.has(token[0])) listeners.get(token[0]).delete(token[1]);
    },
    emitByBackend(eventId, text) {
      const group = listeners.get(eventId);
      if (!group) return;
      let payload;
      try { payload = JSON.parse(text); } catch (error) { console.error(error); return; }
      for (const fn of [...group.values()]) {
        try { fn(payload); } catch (error) { console.error(error); }
      }
    }
  };
  Object.freeze(backend);
  Object.defineProperty(window, '__JUCE__', {
    value: Object.freeze({ backend, initialisationData: Object.freeze({}) }),
    writable: false,
    configurable: false
  });
})();
)JS";
