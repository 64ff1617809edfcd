// Installed by the shell at document start in the pages of its own views; it acts only in pages of
// the application origin. Calls travel over the view's own socket to the loopback listener, so a
// call the native side takes long to answer holds no HTTP connection (the engine allows six per
// host and port, which the media elements need); a raw body is posted beside the socket, and the
// post ends once the bytes are across: its reply comes over the socket too.
(function () {
  'use strict';
  if (window.location.protocol !== 'varnela-app:' || window.location.host !== 'localhost') return;
  if (window.__VARNELA_IPC__) return;

  var label = __VARNELA_LABEL__;
  var invokeKey = __VARNELA_KEY__;
  var mediaBase = __VARNELA_MEDIA__;
  var ipcBase = __VARNELA_IPC_BASE__;
  var socketBase = __VARNELA_SOCKET__;

  // A Blob (a chosen file) is sent as it is, so the engine streams it instead of the page reading it.
  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v) || (typeof Blob !== 'undefined' && v instanceof Blob);
  }

  var CLOSED = 'native bridge closed';
  var nextCall = 1;
  var pending = {}; // call id -> {ok, fail, parts}
  var socket = null;
  var socketOpen = false;
  var outbox = []; // messages written before the socket opened
  var token = null; // the socket's token, which raw calls carry
  var waitingToken = [];
  var bytesFor = 0; // the call whose bytes the next binary message carries
  var bytesPart = false; // and whether they are a piece of its reply rather than its end
  var retry = 100;

  // Every call in flight fails with the text.
  function failAll(text) {
    var lost = pending;
    pending = {};
    outbox = [];
    Object.keys(lost).forEach(function (id) {
      lost[id].fail(text);
    });
  }

  // One socket at a time; when it closes, the calls in flight fail and a new one opens. Without
  // a listener to connect to, every call fails at once.
  function connect() {
    var ws;
    try {
      ws = new WebSocket(socketBase + invokeKey);
    } catch (e) {
      socket = null;
      failAll(CLOSED);
      return;
    }
    ws.binaryType = 'arraybuffer';
    socket = ws;
    ws.onopen = function () {
      socketOpen = true;
      retry = 100;
      var queued = outbox;
      outbox = [];
      for (var i = 0; i < queued.length; i++) ws.send(queued[i]);
    };
    ws.onmessage = function (e) {
      received(e.data);
    };
    ws.onclose = function () {
      if (socket !== ws) return;
      socket = null;
      socketOpen = false;
      token = null;
      bytesFor = 0;
      bytesPart = false;
      failAll(CLOSED);
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 2000);
    };
  }

  // A reply: "<id> ok\n<JSON>", "<id> err\n<JSON>", "<id> bytes" and then the bytes as a binary
  // message, or the socket's token ("0 socket\n<JSON>"). A byte reply may come in pieces first,
  // "<id> part" and then a binary message each, while the native side still makes it; once its
  // last bytes are in, the caller gets the pieces and those bytes as they came, in order, not
  // joined: a reader that wants a Blob makes it of them with one copy instead of two.
  function received(data) {
    if (typeof data !== 'string') {
      var of = bytesFor;
      var part = bytesPart;
      var raw = pending[of];
      bytesFor = 0;
      bytesPart = false;
      if (!raw) return;
      if (part) {
        (raw.parts || (raw.parts = [])).push(data);
        return;
      }
      delete pending[of];
      raw.ok(raw.parts ? raw.parts.concat([data]) : data);
      return;
    }
    var nl = data.indexOf('\n');
    var line = nl < 0 ? data : data.slice(0, nl);
    var sp = line.indexOf(' ');
    var id = Number(line.slice(0, sp));
    var kind = line.slice(sp + 1);
    if (kind === 'bytes' || kind === 'part') {
      bytesFor = id;
      bytesPart = kind === 'part';
      return;
    }
    var value;
    try {
      value = JSON.parse(data.slice(nl + 1));
    } catch (e) {
      value = String(e);
      kind = 'err';
    }
    if (kind === 'socket') {
      token = value;
      var waiting = waitingToken;
      waitingToken = [];
      waiting.forEach(function (go) {
        go(value);
      });
      return;
    }
    var call = pending[id];
    if (!call) return;
    delete pending[id];
    if (kind === 'ok') call.ok(value);
    else call.fail(value);
  }

  function send(text) {
    if (socketOpen) return socket.send(text);
    outbox.push(text);
    if (!socket) connect();
  }

  function awaitReply(id) {
    return new Promise(function (ok, fail) {
      pending[id] = { ok: ok, fail: fail };
    });
  }

  // Resolves with the JSON value, an ArrayBuffer, or the ArrayBuffers of a byte reply that came
  // in pieces; rejects with the native error text.
  function invoke(cmd, payload, headers) {
    if (isBytes(payload)) return invokeRaw(cmd, payload, headers);
    cmd = String(cmd);
    if (cmd.indexOf('\n') >= 0) return Promise.reject('bad command name');
    var id = nextCall++;
    var text = id + ' ' + cmd + '\n' + JSON.stringify(payload === undefined ? {} : payload);
    var reply = awaitReply(id);
    send(text);
    return reply;
  }

  function socketToken() {
    if (token) return Promise.resolve(token);
    if (!socket) connect();
    if (!socket) return Promise.reject(CLOSED);
    return new Promise(function (go) {
      waitingToken.push(go);
    });
  }

  // The body is posted with the headers the command reads; once it is across, the reply comes
  // over the socket. No cache mode is set, so the engine keeps the preflight's answer. Bytes the
  // page holds go as a Blob: the engine hands a Blob's bytes on for a fraction of what an
  // ArrayBuffer costs it, and every window's calls wait while it does (bench/bodies). A body
  // above one slice goes in slices, each posted once the one before is across, which the
  // listener puts together under the call's id: the engine then holds up the other windows for
  // a slice at a time rather than for the whole body.
  var SLICE = 4 << 20;
  function invokeRaw(cmd, body, headers) {
    if (typeof Blob !== 'undefined' && !(body instanceof Blob)) body = new Blob([body]);
    return socketToken().then(function (t) {
      var id = nextCall++;
      var h = {};
      if (headers) for (var k in headers) if (Object.prototype.hasOwnProperty.call(headers, k)) h[k] = String(headers[k]);
      h['Varnela-Invoke-Key'] = invokeKey;
      h['Varnela-Socket'] = t;
      h['Varnela-Call-Id'] = String(id);
      h['Content-Type'] = 'application/octet-stream';
      var reply = awaitReply(id);
      reply.catch(function () {});
      var size = body.size;
      var sliced = typeof Blob !== 'undefined' && body instanceof Blob && size > SLICE;
      function post(offset) {
        var end = sliced ? Math.min(size, offset + SLICE) : size;
        var fields = h;
        if (sliced) {
          fields = {};
          for (var name in h) fields[name] = h[name];
          fields['Varnela-Body-Slice'] = offset + '/' + size;
        }
        var part = sliced ? body.slice(offset, end) : body;
        return fetch(ipcBase + encodeURIComponent(cmd), { method: 'POST', body: part, headers: fields }).then(
          function (res) {
            if (res.status === 204) return end < size ? post(end) : reply;
            delete pending[id];
            return res.text().then(function (t) {
              var err;
              try { err = JSON.parse(t); } catch (e) { err = t; }
              throw err;
            });
          },
          function (e) {
            delete pending[id];
            throw String(e && e.message ? e.message : e);
          }
        );
      }
      return post(0);
    });
  }

  // A call whose framed byte reply (metadata, then a body) the page reads as a Blob: posted
  // beside the socket with its JSON payload, the body streams back on the post's own connection
  // while the native side makes it, and the engine fills the Blob from it, so the bytes never
  // cross into the page. The metadata comes over the socket with the outcome; a failure there
  // (a body past its cap, a server that closed mid-body) rejects with its text even when the
  // stream was cut short. Resolves with {value: the metadata, blob: the body}. The port of raw
  // bodies is the engine's pool apart from the media elements', so a slow server holds none of theirs.
  function invokeStreamed(cmd, payload) {
    return socketToken().then(function (t) {
      var id = nextCall++;
      var reply = awaitReply(id);
      reply.catch(function () {});
      var h = {
        'Varnela-Invoke-Key': invokeKey,
        'Varnela-Socket': t,
        'Varnela-Call-Id': String(id),
        'Varnela-Reply-Stream': '1',
        'Content-Type': 'application/json',
      };
      var body = JSON.stringify(payload === undefined ? {} : payload);
      return fetch(ipcBase + encodeURIComponent(String(cmd)), { method: 'POST', body: body, headers: h }).then(
        function (res) {
          if (res.status !== 200) {
            delete pending[id];
            return res.text().then(function (text) {
              var err;
              try { err = JSON.parse(text); } catch (e) { err = text; }
              throw err;
            });
          }
          return res.blob().then(
            function (blob) {
              return reply.then(function (value) { return { value: value, blob: blob }; });
            },
            function (e) {
              return reply.then(function () { throw String(e && e.message ? e.message : e); });
            }
          );
        },
        function (e) {
          delete pending[id];
          throw String(e && e.message ? e.message : e);
        }
      );
    });
  }

  connect();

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
    label: label, invokeKey: invokeKey, mediaBase: mediaBase, invoke: invoke, invokeStreamed: invokeStreamed,
    events: events, linkClicked: linkClicked,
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
