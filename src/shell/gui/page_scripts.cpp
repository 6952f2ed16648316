/*
 * Supplies two JavaScript texts for the page, the first with the token and the constants filled
 * in. There, invoke posts a message ending in the token and settles a promise from the reply, or
 * from the held text that the reply names. Channels and event listeners draw their ids from one
 * counter, and __deliver routes the items of a batch by id. listen stores its handler before it
 * asks the native side, so an event that arrives ahead of the reply still finds it. The second
 * script reads window.__CORVALA__ once at its start, so it must run after the first.
 */
#include "shell/gui/page_scripts.h"

#include "json/json.h"

namespace corvala::shell {

namespace {

// Runs in the top frame only, before any page script. The token stays inside the closure, so
// no other frame can forge a message, and every built-in the bridge uses is a private copy taken
// now: a page script that replaces JSON.stringify, Map.prototype.get, Function.prototype.call or
// the like later sees neither the token nor the bridge's callbacks.
constexpr const char* kBootstrap = R"JS((function () {
  'use strict';
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  if (window.top !== window || hasOwn(window, '__CORVALA__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.corvala;
  if (!port) return;
  var post = uncurry(port.postMessage, port);
  var stringify = JSON.stringify, parse = JSON.parse;
  var toText = String, toNumber = Number, TypeErr = TypeError;
  var Promise_ = Promise, rejected = Promise.reject.bind(Promise);
  var then = uncurry(Promise.prototype.then);
  var defineProperty = Object.defineProperty, freeze = Object.freeze;
  var mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set);
  var mapDelete = uncurry(Map.prototype['delete']);
  var startsWith = uncurry(String.prototype.startsWith), slice = uncurry(String.prototype.slice);
  var push = uncurry(Array.prototype.push);
  var consoleError = window.console ? uncurry(console.error, console) : null;
  var frame = typeof window.requestAnimationFrame === 'function' ? uncurry(window.requestAnimationFrame, window) : null;
  var later = uncurry(window.setTimeout, window);
  // The token enters a message only as this text, spliced in after the page's values are written.
  var TOKEN_JSON = @TOKEN_JSON@;
  var CHANNEL = '__CHANNEL__:';
  // The page extension's fetch of a held (large) reply, when the extension is loaded.
  var take = typeof window.__CORVALA_TAKE__ === 'function' ? window.__CORVALA_TAKE__ : null;
  if (take) delete window.__CORVALA_TAKE__;
  var TAKE_JSON = take ? ',"take":true' : '';
  // A held text this long takes about a frame to parse: it is parsed after the next frame, so that
  // the frame is not also kept waiting for it (or after 50 ms when no frame comes, the page hidden).
  var LONG_HELD = 2000000;
  var nextId = 1;
  var channels = new Map();
  var listeners = new Map();

  function collectChannels(v, out, depth) {
    if (depth > 64) return;
    if (typeof v === 'string') {
      if (startsWith(v, CHANNEL)) push(out, toNumber(slice(v, CHANNEL.length)));
    } else if (v && typeof v === 'object') {
      for (var k in v) if (hasOwn(v, k)) collectChannels(v[k], out, depth + 1);
    }
  }

  function afterFrame(value) {
    return new Promise_(function (resolve) {
      var done = function () { resolve(value); };
      frame(function () { later(done, 0); });
      later(done, 50);
    });
  }

  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    var text;
    try {
      var argsText = stringify(args);
      if (argsText === undefined) argsText = 'null';
      text = '{"cmd":' + stringify(toText(cmd)) + ',"args":' + argsText + TAKE_JSON + ',"token":' + TOKEN_JSON + '}';
    } catch (e) {
      return rejected(toText(e && e.message || e));
    }
    var used = [];
    collectChannels(args, used, 0);
    function done() { for (var i = 0; i < used.length; i++) mapDelete(channels, used[i]); }
    function result(reply) {
      var r = parse(reply);
      if (hasOwn(r, 'err')) throw r.err;
      return r.ok;
    }
    return then(post(text), function (reply) {
      done();
      if (take && startsWith(reply, '{"held":')) {
        var id = parse(reply).held;
        return then(new Promise_(function (resolve, reject) { take(id, resolve, reject); }), function (text) {
          return text.length < LONG_HELD || !frame ? result(text) : then(afterFrame(text), result);
        });
      }
      return result(reply);
    }, function (e) {
      done();
      throw typeof e === 'string' ? e : toText(e && e.message || e);
    });
  }

  function channel(onMessage) {
    if (typeof onMessage !== 'function') throw new TypeErr('channel needs a function');
    var id = nextId++;
    mapSet(channels, id, onMessage);
    return CHANNEL + id;
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: toText(event), payload: payload === undefined ? null : payload });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return rejected('listen needs a function');
    var id = nextId++;
    mapSet(listeners, id, handler);
    return then(invoke('plugin:event|listen', { event: toText(event), handler: id }), function () {
      return id;
    }, function (e) {
      mapDelete(listeners, id);
      throw e;
    });
  }

  function unlisten(event, id) {
    mapDelete(listeners, id);
    return invoke('plugin:event|unlisten', { event: toText(event), eventId: id });
  }

  function report(e) {
    if (consoleError) consoleError(e);
  }

  function deliver(batch) {
    var items = parse(batch);
    for (var i = 0; i < items.length; i++) {
      var it = items[i];
      try {
        if (it.c !== undefined) {
          var fn = mapGet(channels, it.c);
          if (fn) fn(it.m);
        } else {
          var h = mapGet(listeners, it.h);
          if (h) h({ event: it.e, id: it.h, payload: it.p });
        }
      } catch (e) {
        report(e);
      }
    }
    return items.length;
  }

  var api = { invoke: invoke, channel: channel, emit: emit, listen: listen, unlisten: unlisten };
  var constants = @CONSTANTS@;
  for (var name in constants) defineProperty(api, name, { value: freeze(constants[name]), enumerable: true });
  defineProperty(api, '__deliver', { value: deliver });
  defineProperty(window, '__CORVALA__', { value: freeze(api), enumerable: false });
})();
)JS";

// A primary-button click without Meta or Alt that the page left alone, on a link with target
// "_blank" or with Ctrl or Shift held, and an http:, https:, mailto: or tel: address, opens in
// the system's browser instead of the web view.
constexpr const char* kOpenerLinks = R"JS((function () {
  'use strict';
  var api = window.__CORVALA__;
  if (!api || window.top !== window) return;
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  function linkOf(e) {
    var path = e.composedPath ? e.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.nodeType === 1 && (el.localName === 'a' || el.localName === 'area') && el.hasAttribute('href')) return el;
    }
    return null;
  }
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = linkOf(e);
    if (!a) return;
    var href = a.href;
    if (href && typeof href === 'object' && 'baseVal' in href) href = href.baseVal;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(href, document.baseURI); } catch (_) { return; }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    api.invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) {
      if (window.console) console.error(err);
    });
  });
})();
)JS";

// Works on its own copy of s, from left to right. from must not be empty: an empty search text
// matches at every position and the loop would not end. Without a match s comes back unchanged and
// no error is raised, so a placeholder renamed only in the script would stay there and break its
// syntax.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // pos moves past the inserted text, so a replacement that itself contains from is not expanded
  // again. With s "ba", from "a" and to "aa", the match at 1 gives "baa", pos becomes 3, and the
  // next find starts at the end and finds nothing.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

// The token is dumped twice because it passes through two languages. A token abc first becomes the
// JSON text "abc", quotes included, and the second dump makes that text a JavaScript string
// literal. TOKEN_JSON in the page then holds five characters that invoke can splice into a message
// as they are. After a single dump the message would carry the bare word abc, which is not JSON.
std::string bootstrap_script(const std::string& token, const std::string& constants_json) {
  // The script holds the JSON text of the token as a string literal.
  std::string s = replace_all(kBootstrap, "@TOKEN_JSON@", Json(Json(token).dump()).dump());
  // constants_json goes in unquoted as an object literal, so it must be the text of a JSON object
  // keyed by plug-in name; the script's loop turns an entry "os" into a read-only __CORVALA__.os.
  // It is filled in after the token, so placeholder text inside a constant is never replaced by
  // the token.
  return replace_all(std::move(s), "@CONSTANTS@", constants_json);
}

// Has no placeholders to fill. The script does nothing where the bootstrap left no
// window.__CORVALA__. Its click listener sits on window in the bubbling phase, so handlers on the
// elements below run first, and a preventDefault there keeps the link from being opened.
std::string opener_link_script() { return kOpenerLinks; }

}  // namespace corvala::shell
