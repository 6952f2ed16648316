#include "shell/gui/page_scripts.h"

#include "json/json.h"

namespace corvala::shell {

namespace {

// Runs in the top frame only, before any page script. The token stays inside the closure, so
// no other frame can forge a message.
constexpr const char* kBootstrap = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__CORVALA__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.corvala;
  if (!port) return;
  var post = port.postMessage.bind(port);
  var TOKEN = @TOKEN@;
  var CHANNEL = '__CHANNEL__:';
  var nextId = 1;
  var channels = new Map();
  var listeners = new Map();

  function collectChannels(v, out, depth) {
    if (depth > 64) return;
    if (typeof v === 'string') {
      if (v.lastIndexOf(CHANNEL, 0) === 0) out.push(Number(v.slice(CHANNEL.length)));
    } else if (v && typeof v === 'object') {
      for (var k in v) if (Object.prototype.hasOwnProperty.call(v, k)) collectChannels(v[k], out, depth + 1);
    }
  }

  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args, token: TOKEN });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    var used = [];
    collectChannels(args, used, 0);
    function done() { for (var i = 0; i < used.length; i++) channels.delete(used[i]); }
    return post(text).then(function (reply) {
      done();
      var r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r.ok;
    }, function (e) {
      done();
      throw typeof e === 'string' ? e : String(e && e.message || e);
    });
  }

  function channel(onMessage) {
    if (typeof onMessage !== 'function') throw new TypeError('channel needs a function');
    var id = nextId++;
    channels.set(id, onMessage);
    return CHANNEL + id;
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a function');
    var id = nextId++;
    listeners.set(id, handler);
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(function () {
      return id;
    }, function (e) {
      listeners.delete(id);
      throw e;
    });
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { event: String(event), eventId: id });
  }

  function report(e) {
    if (window.console) console.error(e);
  }

  function deliver(batch) {
    var items = JSON.parse(batch);
    for (var i = 0; i < items.length; i++) {
      var it = items[i];
      try {
        if (it.c !== undefined) {
          var fn = channels.get(it.c);
          if (fn) fn(it.m);
        } else {
          var h = listeners.get(it.h);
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
  for (var name in constants) Object.defineProperty(api, name, { value: Object.freeze(constants[name]), enumerable: true });
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__CORVALA__', { value: Object.freeze(api), enumerable: false });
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

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

std::string bootstrap_script(const std::string& token, const std::string& constants_json) {
  std::string s = replace_all(kBootstrap, "@TOKEN@", Json(token).dump());
  return replace_all(std::move(s), "@CONSTANTS@", constants_json);
}

std::string opener_link_script() { return kOpenerLinks; }

}  // namespace corvala::shell
