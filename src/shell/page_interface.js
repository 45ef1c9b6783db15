// The page's interface to the native program, placed into the top frame before the page's own script.
// Every operation is one invoke: the program's commands by name, shell operations as
// "plugin:<module>|<op>". A failed call rejects with the error text itself (a string).
(function () {
  'use strict';
  if (window.top !== window || window.__VOSTEL__) return;

  // Captured now, so page script that replaces window.webkit later cannot see our calls.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var transport = handlers && handlers.vostel;
  var SECRET = '__VOSTEL_BRIDGE_SECRET__';
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  function invoke(cmd, args) {
    if (args === undefined || args === null) args = {};
    return new Promise(function (resolve, reject) {
      if (!transport) { reject('the native bridge is not available'); return; }
      var message;
      try {
        message = stringify({ secret: SECRET, cmd: String(cmd), args: args });
      } catch (e) {
        reject('arguments are not JSON: ' + String(e && e.message || e));
        return;
      }
      Promise.resolve(transport.postMessage(message)).then(function (answer) {
        var reply;
        try {
          reply = typeof answer === 'string' ? parse(answer) : answer;
        } catch (e) {
          reject('malformed answer from the native side');
          return;
        }
        if (reply && Object.prototype.hasOwnProperty.call(reply, 'err')) reject(String(reply.err));
        else if (reply && Object.prototype.hasOwnProperty.call(reply, 'ok')) resolve(reply.ok);
        else reject('malformed answer from the native side');
      }, function (e) {
        reject(typeof e === 'string' ? e : String(e && e.message || e));
      });
    });
  }

  // ---- events ----------------------------------------------------------------------------------
  var listeners = {};  // event name -> {id: handler}
  var nextId = 1;

  function listen(name, handler) {
    var id = nextId++;
    return invoke('plugin:event|listen', { event: name, handler: id }).then(function () {
      (listeners[name] = listeners[name] || {})[id] = handler;
      return function unlisten() {
        if (listeners[name]) delete listeners[name][id];
        return invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(function () {});
      };
    });
  }

  // Internal listeners of this script (hotkeys, download progress): no grant needed to receive.
  var internal = {};
  function emit(name, payload) {
    var own = internal[name];
    if (own) { try { own(payload); } catch (e) { console.error(e); } }
    var set = listeners[name];
    if (!set) return;
    Object.keys(set).forEach(function (id) {
      try { set[id]({ event: name, id: Number(id), payload: payload }); } catch (e) { console.error(e); }
    });
  }

  // ---- window ----------------------------------------------------------------------------------
  function PhysicalPosition(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
  function PhysicalSize(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }

  function winOp(op, extra) {
    var args = { label: 'main' };
    if (extra) Object.keys(extra).forEach(function (k) { args[k] = extra[k]; });
    return invoke('plugin:window|' + op, args);
  }

  var mainWindow = {
    label: 'main',
    show: function () { return winOp('show'); },
    hide: function () { return winOp('hide'); },
    close: function () { return winOp('close'); },
    unminimize: function () { return winOp('unminimize'); },
    setFocus: function () { return winOp('set_focus'); },
    minimize: function () { return winOp('minimize'); },
    maximize: function () { return winOp('maximize'); },
    unmaximize: function () { return winOp('unmaximize'); },
    toggleMaximize: function () { return winOp('toggle_maximize'); },
    isVisible: function () { return winOp('is_visible'); },
    isMinimized: function () { return winOp('is_minimized'); },
    isMaximized: function () { return winOp('is_maximized'); },
    setAlwaysOnTop: function (on) { return winOp('set_always_on_top', { value: !!on }); },
    setSkipTaskbar: function (on) { return winOp('set_skip_taskbar', { value: !!on }); },
    outerPosition: function () {
      return winOp('outer_position').then(function (p) { return new PhysicalPosition(p.x, p.y); });
    },
    outerSize: function () {
      return winOp('outer_size').then(function (s) { return new PhysicalSize(s.width, s.height); });
    },
    setPosition: function (pos) {
      return winOp('set_position', { value: { x: Math.round(pos.x), y: Math.round(pos.y) } });
    },
    setSize: function (size) {
      return winOp('set_size', { value: { width: Math.round(size.width), height: Math.round(size.height) } });
    },
    // kind: 1 or "critical" = critical, 2 or "informational" = informational, null = cancel.
    requestUserAttention: function (kind) {
      var v = null;
      if (kind === 1 || kind === 'critical' || kind === 'Critical') v = 'critical';
      else if (kind === 2 || kind === 'informational' || kind === 'Informational') v = 'informational';
      return winOp('request_user_attention', { value: v });
    },
    startDragging: function () { return winOp('start_dragging'); },
    scaleFactor: function () { return winOp('scale_factor'); },
    onResized: function (handler) {
      return listen('window://resized', function (e) {
        handler({ event: e.event, id: e.id, payload: new PhysicalSize(e.payload.width, e.payload.height) });
      });
    }
  };

  // ---- global shortcuts ------------------------------------------------------------------------
  var shortcutHandlers = {};  // registration id -> handler
  internal['global-shortcut://event'] = function (p) {
    var h = p && shortcutHandlers[p.id];
    if (h) h({ shortcut: p.shortcut, id: p.id, state: p.state });
  };
  var globalShortcut = {
    register: function (accelerator, handler) {
      var id = nextId++;
      return invoke('plugin:global-shortcut|register', { shortcut: accelerator, id: id }).then(function () {
        shortcutHandlers[id] = handler;
      });
    },
    unregister: function (accelerator) {
      return invoke('plugin:global-shortcut|unregister', { shortcut: accelerator }).then(function (ids) {
        (ids || []).forEach(function (id) { delete shortcutHandlers[id]; });
      });
    },
    unregisterAll: function () {
      return invoke('plugin:global-shortcut|unregister_all', {}).then(function () { shortcutHandlers = {}; });
    },
    isRegistered: function (accelerator) {
      return invoke('plugin:global-shortcut|is_registered', { shortcut: accelerator });
    }
  };

  // ---- updater ---------------------------------------------------------------------------------
  // check() answers null or an update; downloadAndInstall(onEvent) reports
  // {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}}, {event: "Finished"}.
  var progressHandlers = {};  // channel -> handler
  internal['updater://download'] = function (p) {
    var h = p && progressHandlers[p.channel];
    if (h) h({ event: p.event, data: p.data || {} });
  };
  function withProgress(op, rid, onEvent) {
    var channel = nextId++;
    progressHandlers[channel] = typeof onEvent === 'function' ? onEvent : function () {};
    return invoke('plugin:updater|' + op, { rid: rid, onEvent: channel }).then(function (v) {
      delete progressHandlers[channel];
      return v;
    }, function (e) {
      delete progressHandlers[channel];
      throw e;
    });
  }
  function Update(meta) {
    this.available = true;
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.date = meta.date;
    this.body = meta.body;
    this.rid = meta.rid;
  }
  Update.prototype.downloadAndInstall = function (onEvent) { return withProgress('download_and_install', this.rid, onEvent); };
  Update.prototype.download = function (onEvent) { return withProgress('download', this.rid, onEvent); };
  Update.prototype.install = function () { return invoke('plugin:updater|install', { rid: this.rid }); };
  var updater = {
    check: function () {
      return invoke('plugin:updater|check', {}).then(function (m) { return m ? new Update(m) : null; });
    }
  };

  // ---- title-bar drag --------------------------------------------------------------------------
  // The web view drops the app-region property, so the drag regions are read from the page's own style
  // text: inline style attributes and the rules of its style sheets (fetched again as text, they are
  // served from our own scheme). A primary press whose nearest element with a region says "drag" asks
  // the native side for a move-drag; "no-drag", controls and anything outside a drag region never do.
  var REGION = /(?:^|[;{\s])(?:-webkit-)?app-region\s*:\s*(no-drag|drag)\b/i;
  function rulesOf(cssText) {
    var out = [];
    var css = cssText.replace(/\/\*[\s\S]*?\*\//g, '');
    var rule = /([^{}@;]+)\{([^{}]*)\}/g;
    var m;
    while ((m = rule.exec(css))) {
      var decl = REGION.exec(' ' + m[2]);
      if (decl) out.push({ selector: m[1].trim(), region: decl[1].toLowerCase() });
    }
    return out;
  }
  // The rules of each linked sheet once its text is in (by address), and the reads still under way.
  // A sheet coming or going (the web fonts' sheet arrives, or fails, whenever its host answers) never
  // empties the table: the sheets already read keep their rules while the new one is read.
  var sheetRules = {};
  var reading = {};
  var regionRules = [];  // [{selector, region}], in the order of the page's sheets
  function readSheet(href) {
    if (!reading[href]) {
      reading[href] = fetch(href).then(function (r) { return r.text(); }).then(function (text) {
        sheetRules[href] = rulesOf(text);
      }, function () { /* read again at the next press */ }).then(function () { delete reading[href]; });
    }
    return reading[href];
  }
  // Rebuilds the table from the sheets as they are now; gives the reads it still waits for.
  function scanSheets() {
    var sheets = document.styleSheets;
    var rules = [];
    var waits = [];
    for (var i = 0; i < sheets.length; i++) {
      var node = sheets[i].ownerNode;
      if (!node) continue;
      if (node.tagName === 'STYLE') {
        rules = rules.concat(rulesOf(node.textContent || ''));
      } else if (node.tagName === 'LINK' && sheets[i].href && sheets[i].href.indexOf(location.origin + '/') === 0) {
        var href = sheets[i].href;
        if (sheetRules[href]) rules = rules.concat(sheetRules[href]);
        else waits.push(readSheet(href));
      }
    }
    regionRules = rules;
    return waits;
  }
  function regionOf(el) {
    for (; el && el.nodeType === 1; el = el.parentElement) {
      var inline = REGION.exec(' ' + (el.getAttribute('style') || ''));
      if (inline) return inline[1].toLowerCase();
      for (var i = regionRules.length - 1; i >= 0; i--) {
        try { if (el.matches(regionRules[i].selector)) return regionRules[i].region; } catch (e) { /* bad selector */ }
      }
      var tag = el.tagName;
      if (tag === 'BUTTON' || tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || tag === 'A') return 'no-drag';
    }
    return 'none';
  }
  function settle() { var waits = scanSheets(); if (waits.length) Promise.all(waits).then(scanSheets); }
  document.addEventListener('DOMContentLoaded', settle);
  window.addEventListener('load', settle);
  function drag() { invoke('__drag', {}).catch(function () {}); }
  window.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    var waits = scanSheets();
    var target = e.target;
    if (regionOf(target) === 'drag') {
      e.preventDefault();
      drag();
    } else if (waits.length) {
      // A sheet of the page is still being read: the press is decided once it is in (the native side
      // starts no move once the button is up).
      Promise.all(waits).then(function () {
        scanSheets();
        if (regionOf(target) === 'drag') drag();
      });
    }
  }, true);

  // ---- outside style sheets ----------------------------------------------------------------------
  // A style sheet from another host (the web fonts) would hold up the page's script until it loads, and
  // forever when that host hangs. Such sheets are loaded without blocking and applied once they arrive.
  function unblock(link) {
    if (link.tagName !== 'LINK' || !/(^|\s)stylesheet(\s|$)/i.test(link.rel || '') || link.__vostelUnblocked) return;
    var href = link.getAttribute('href') || '';
    var url;
    try { url = new URL(href, location.href); } catch (e) { return; }
    if (url.origin === location.origin) return;
    link.__vostelUnblocked = true;
    var media = link.getAttribute('media') || 'all';
    link.media = 'print';
    link.addEventListener('load', function () { link.media = media; });
  }
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      for (var i = 0; i < r.addedNodes.length; i++) if (r.addedNodes[i].nodeType === 1) unblock(r.addedNodes[i]);
    });
  }).observe(document, { childList: true, subtree: true });

  var api = {
    core: { invoke: invoke },
    window: {
      getCurrentWindow: function () { return mainWindow; },
      PhysicalPosition: PhysicalPosition,
      PhysicalSize: PhysicalSize
    },
    event: { listen: listen },
    app: { getVersion: function () { return invoke('plugin:app|version', {}); } },
    updater: updater,
    globalShortcut: globalShortcut,
    autostart: {
      enable: function () { return invoke('plugin:autostart|enable', {}); },
      disable: function () { return invoke('plugin:autostart|disable', {}); },
      isEnabled: function () { return invoke('plugin:autostart|is_enabled', {}); }
    },
    process: { relaunch: function () { return invoke('plugin:process|restart', {}); } },
    __emit: emit
  };
  Object.defineProperty(window, '__VOSTEL__', { value: Object.freeze(api), writable: false, configurable: false });
})();
