// Installed by the shell at document start in the pages of its own views; it acts only in pages of
// the application origin. Calls go to the loopback listener's IPC route with the view's own key.
(function () {
  'use strict';
  if (window.location.protocol !== 'varnela-app:' || window.location.host !== 'localhost') return;
  if (window.__VARNELA_IPC__) return;

  var label = __VARNELA_LABEL__;
  var invokeKey = __VARNELA_KEY__;
  var mediaBase = __VARNELA_MEDIA__;
  var ipcBase = __VARNELA_IPC_BASE__;

  // A Blob (a chosen file) is sent as it is, so the engine streams it instead of the page reading it.
  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v) || (typeof Blob !== 'undefined' && v instanceof Blob);
  }

  // Resolves with the JSON value or an ArrayBuffer; rejects with the native error text.
  function invoke(cmd, payload, headers) {
    var h = { 'Varnela-Invoke-Key': invokeKey };
    var body;
    if (isBytes(payload)) {
      if (headers) for (var k in headers) if (Object.prototype.hasOwnProperty.call(headers, k)) h[k] = String(headers[k]);
      h['Content-Type'] = 'application/octet-stream';
      body = payload;
    } else {
      h['Content-Type'] = 'application/json';
      body = JSON.stringify(payload === undefined ? {} : payload);
    }
    return fetch(ipcBase + encodeURIComponent(cmd), { method: 'POST', body: body, headers: h, cache: 'no-store' }).then(
      function (res) {
        var type = res.headers.get('Content-Type') || '';
        if (res.status === 200) return type.indexOf('application/octet-stream') === 0 ? res.arrayBuffer() : res.json();
        return res.text().then(function (t) {
          var err;
          try { err = JSON.parse(t); } catch (e) { err = t; }
          throw err;
        });
      },
      function (e) {
        throw String(e && e.message ? e.message : e);
      }
    );
  }

  // Page-side event bookkeeping: the shell delivers each event once per window; this object
  // hands it to every handler registered for its name.
  var nextId = 1;
  var events = {
    listeners: {},
    registerListener: function (event, handler) {
      var id = nextId++;
      (events.listeners[event] || (events.listeners[event] = {}))[id] = handler;
      return id;
    },
    unregisterListener: function (event, id) {
      var m = events.listeners[event];
      if (!m) return;
      delete m[id];
      if (Object.keys(m).length === 0) delete events.listeners[event];
    },
    deliver: function (envelope) {
      var m = events.listeners[envelope.event];
      if (!m) return;
      Object.keys(m).forEach(function (id) {
        var handler = m[id];
        if (!handler) return;
        try { handler(envelope); } catch (e) { console.error(e); }
      });
    },
  };

  // The link the user clicked last: the shell hands a navigation away from the app to the
  // system's handler only when it follows a click on that link, and blocks scripted ones.
  var lastClick = { href: null, at: 0 };
  window.addEventListener('click', function (e) {
    var path = e.composedPath ? e.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A' && path[i].href) {
        lastClick = { href: path[i].href, at: Date.now() };
        return;
      }
    }
  }, true);
  function linkClicked(href) {
    return lastClick.href === href && Date.now() - lastClick.at < 1000;
  }

  window.__VARNELA_IPC__ = {
    label: label, invokeKey: invokeKey, mediaBase: mediaBase, invoke: invoke, events: events, linkClicked: linkClicked,
  };

  // Links meant for a new window or pressed with Ctrl/Shift open in the system's handler.
  var external = { 'http:': 1, 'https:': 1, 'mailto:': 1, 'tel:': 1 };
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') { a = path[i]; break; }
    }
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (!external[url.protocol]) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
