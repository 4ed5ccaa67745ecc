#include "desktop/shell/bridge_script.hpp"

#include <string>

#include "core/json/json_value.hpp"

namespace zuv::desktop::shell {

std::string_view bridge_script() {
  // Everything the bridge relies on is taken before the page's own script
  // runs, so a page that replaces JSON or the handler later changes nothing.
  static constexpr std::string_view script = R"js((function () {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zuv;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;
  const listeners = new Map();

  function text(e) {
    return typeof e === "string" ? e : String((e && e.message) || e);
  }

  function invoke(cmd, args) {
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then(function (envelope) {
      if (typeof envelope !== "string") throw "no answer from the program";
      const answer = parse(envelope);
      if (hasOwn.call(answer, "error")) throw answer.error;
      return answer.value;
    }, function (e) {
      throw text(e);
    });
  }

  function listen(name, fn) {
    if (typeof fn !== "function") throw new TypeError("listen needs a function");
    const key = String(name);
    let set = listeners.get(key);
    if (!set) {
      set = new Set();
      listeners.set(key, set);
    }
    set.add(fn);
    return function () {
      set.delete(fn);
    };
  }

  function dispatch(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try {
        fn(payload);
      } catch (e) {
        queueMicrotask(function () {
          throw e;
        });
      }
    }
  }

  Object.defineProperty(window, "zuvHost", { value: Object.freeze({ invoke: invoke, listen: listen }), enumerable: true });
  Object.defineProperty(window, "__zuvHostDispatch", { value: dispatch });
})();
)js";
  return script;
}

std::string event_dispatch_script(std::string_view name, std::string_view payload_json) {
  std::string js = "window.__zuvHostDispatch && window.__zuvHostDispatch(";
  js += JsonValue(name).dump();
  js += ", ";
  js += payload_json;
  js += ");";
  return js;
}

}  // namespace zuv::desktop::shell
