// Folvane Library reference site: library page, quick panel and chat page.
//
// Talks to the desktop program through
//   window.webkit.messageHandlers.panel.postMessage({action: ..., ...})
// and receives its answers through window.panelEvent({type: ..., ...}).
//
// Globals for automated checks:
//   window.__events  the latest events received (up to 1000), in order (raw values)
//   window.__eventCount  how many events were received in all
//   window.__sent    every message this page tried to post
//   window.__post(o) post a message; returns true when it reached the program
//   window.__quotes  every text passed to window.sparQuote
(function () {
  'use strict';

  var SPAR_PROMPT_HEAD = 'You are sparring with the reader about this paper.\n';

  var params = new URLSearchParams(location.search);
  var caps = window.panelCaps || null;
  var state = {
    role: null,          // 'library' or 'chat'
    account: 'demo',
    papers: [],
    byId: {},
    status: {},          // id -> {text, kind}
    edited: {},          // id -> {mtime, size} from pdfChanged
    mtime: {},           // id -> last mtime the program reported
    uploadTokens: {},    // token -> id
    inbox: {},           // token -> {name, size, el}
    chatId: null,
    turns: {},           // turn -> {box, lines, foot}
    running: null,
    librarySetUp: false,
    counter: 0
  };

  window.__events = window.__events || [];
  window.__eventCount = window.__events.length;
  window.__sent = window.__sent || [];
  window.__quotes = window.__quotes || [];

  // ---------------------------------------------------------------- helpers

  function $(id) { return document.getElementById(id); }

  function el(tag, props, children) {
    var node = document.createElement(tag);
    Object.keys(props || {}).forEach(function (k) {
      if (k === 'class') node.className = props[k];
      else if (k === 'text') node.textContent = props[k];
      else if (k.slice(0, 2) === 'on') node.addEventListener(k.slice(2), props[k]);
      else node.setAttribute(k, props[k]);
    });
    (children || []).forEach(function (c) {
      node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return node;
  }

  function compact(value) {
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  function clock(time) {
    var d = time === undefined ? new Date() : new Date(time);
    return [d.getHours(), d.getMinutes(), d.getSeconds()].map(function (n) {
      return (n < 10 ? '0' : '') + n;
    }).join(':');
  }

  function newToken(prefix) {
    state.counter += 1;
    return prefix + '-' + Date.now().toString(36) + '-' + state.counter + '-' +
      Math.random().toString(36).slice(2, 8);
  }

  function humanSize(n) {
    if (typeof n !== 'number') return '? bytes';
    if (n < 1024) return n + ' bytes';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1024 / 1024).toFixed(1) + ' MB';
  }

  // Streams of events must not grow the page without bound or cost a layout per event: the
  // logs and a turn's lines gather what arrived, add it in one DOM operation per frame, and keep
  // a bounded number of entries on the page. What arrives between two frames allocates as little
  // as it can (no closure, text or node per event): a fast stream's garbage is what fills the
  // page's memory, not what it keeps.
  var LOG_ENTRIES = 200;     // entries kept in each of the events and sent logs
  var TURN_LINES = 2000;     // lines of a turn kept on the page; older ones go, with a note
  var CHUNK_LINES = 100;     // lines per element of a turn (laid out only while in view)
  var EVENTS_KEPT = 1000;    // window.__events keeps the latest events

  // fn runs once at the next frame, however often it is asked for before then; pass the same
  // function each time (it is the key).
  var frameWork = new Set();
  function runFrameWork() {
    var todo = Array.from(frameWork);
    frameWork.clear();
    todo.forEach(function (f) { f(); });
  }
  function atNextFrame(fn) {
    if (frameWork.size === 0) requestAnimationFrame(runFrameWork);
    frameWork.add(fn);
  }

  // Keeps the last `keep` of a growing array, cheaply: trimmed once it holds twice as many.
  function trimFront(list, keep) {
    if (list.length <= 2 * keep) return 0;
    var gone = list.length - keep;
    list.splice(0, gone);
    return gone;
  }

  // Removes the first `count` children of a node in one operation.
  function dropFirstChildren(node, count) {
    if (count <= 0) return;
    var range = document.createRange();
    range.setStartBefore(node.firstChild);
    range.setEndAfter(node.children[count - 1]);
    range.deleteContents();
  }

  // A log: its element and the entries not on it yet, with the function that puts them there.
  // The entries wait in a ring of LOG_ENTRIES slots that are written over in place: an entry
  // that a later one pushes out before the next frame was never an object of its own.
  var logs = new Map();  // list element -> log
  function logOf(list) {
    var log = logs.get(list);
    if (!log) {
      log = { list: list, ring: [], next: 0, waiting: 0 };
      for (var i = 0; i < LOG_ENTRIES; i++) log.ring.push({ time: 0, label: '', body: '', kind: '', note: '' });
      log.flush = function () { flushLog(log); };
      logs.set(list, log);
    }
    return log;
  }
  // An entry's body is a text, or an event whose text is written only if the entry reaches the
  // page (with a note after it), so an entry that never shows costs nothing to write.
  function appendLog(list, label, body, kind, note) {
    var log = logOf(list);
    var slot = log.ring[log.next];
    slot.time = Date.now();
    slot.label = label;
    slot.body = body;
    slot.kind = kind || '';
    slot.note = note || '';
    log.next = (log.next + 1) % LOG_ENTRIES;
    if (log.waiting < LOG_ENTRIES) log.waiting += 1;
    atNextFrame(log.flush);
  }
  // The waiting entries, oldest first; the ring lets go of their bodies.
  function takeWaiting(log) {
    var taken = [];
    for (var i = LOG_ENTRIES - log.waiting; i < LOG_ENTRIES; i++) {
      var slot = log.ring[(log.next + i) % LOG_ENTRIES];
      taken.push({ time: slot.time, label: slot.label, body: slot.body, kind: slot.kind, note: slot.note });
      slot.body = '';
    }
    log.waiting = 0;
    return taken;
  }
  function flushLog(log) {
    if (!log.waiting) return;
    var pending = takeWaiting(log);
    var fragment = document.createDocumentFragment();
    pending.forEach(function (e) {
      fragment.appendChild(el('div', { class: 'entry ' + e.kind, role: 'listitem' }, [
        el('span', { class: 'time', text: clock(e.time) }), ' ',
        el('b', { text: e.label }), ' ',
        el('code', { text: (typeof e.body === 'string' ? e.body : compact(e.body)) + e.note })
      ]));
    });
    log.list.appendChild(fragment);
    dropFirstChildren(log.list, log.list.childElementCount - LOG_ENTRIES);
    log.list.scrollTop = log.list.scrollHeight;
  }

  function showNotice(text, kind) {
    var n = $('notice');
    n.textContent = text;
    n.className = 'notice ' + (kind || '');
    n.hidden = false;
  }

  // -------------------------------------------------------------- messaging

  function channel() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.panel ? w.messageHandlers.panel : null;
  }

  function post(obj) {
    var ch = channel();
    var delivered = false;
    var note = '';
    if (ch) {
      try {
        ch.postMessage(obj);
        delivered = true;
      } catch (e) {
        note = ' (post failed: ' + e + ')';
      }
    } else {
      note = ' (not sent: no desktop program)';
    }
    window.__sent.push({ message: obj, delivered: delivered });
    appendLog($('sent-log'), String(obj && obj.action), compact(obj) + note,
      delivered ? '' : 'undelivered');
    return delivered;
  }
  window.__post = post;

  function record(raw) {
    window.__events.push(raw);
    window.__eventCount += 1;
    trimFront(window.__events, EVENTS_KEPT);
  }

  function receive(raw, alreadyRecorded) {
    if (!alreadyRecorded) record(raw);
    var event = raw;
    var note = '';
    if (typeof raw === 'string') {
      try { event = JSON.parse(raw); note = ' (arrived as a string, expected an object)'; }
      catch (e) { event = null; }
    }
    if (!event || typeof event !== 'object') {
      appendLog($('events-log'), '(bad event)', compact(raw), 'bad');
      return;
    }
    appendLog($('events-log'), String(event.type), event, note ? 'bad' : '', note);
    var table = state.role === 'chat' ? chatHandlers : libraryHandlers;
    var handler = table[event.type] || commonHandlers[event.type];
    if (!handler) return;
    try {
      handler(event);
    } catch (e) {
      appendLog($('events-log'), '(page error)', 'while handling ' + event.type + ': ' + e, 'bad');
    }
  }

  // ------------------------------------------------------------------ data

  function loadPapers() {
    return fetch('/api/papers', { cache: 'no-store' })
      .then(function (r) {
        if (!r.ok) throw new Error('GET /api/papers answered ' + r.status);
        return r.json();
      })
      .then(function (list) {
        state.papers = list;
        state.byId = {};
        list.forEach(function (p) { state.byId[p.id] = p; });
        if (state.role === 'library') renderPapers();
        return list;
      })
      .catch(function (e) {
        showNotice('Could not load the papers: ' + e.message, 'error');
        throw e;
      });
  }

  function pdfRef(p) { return { id: p.id, url: p.url, etag: p.etag }; }

  function withAction(action, fields) {
    var msg = { action: action };
    Object.keys(fields).forEach(function (k) { msg[k] = fields[k]; });
    return msg;
  }

  // -------------------------------------------------------------- library

  function setStatus(id, text, kind) {
    state.status[id] = { text: text, kind: kind || '' };
    var item = document.querySelector('li.paper[data-id="' + CSS.escape(id) + '"]');
    if (!item) return;
    var line = item.querySelector('.paper-status');
    line.textContent = text;
    line.className = 'paper-status ' + (kind || '');
    item.classList.toggle('edited', !!state.edited[id]);
  }

  function startUpload(p) {
    var token = newToken('upload');
    state.uploadTokens[token] = p.id;
    if (post({ action: 'uploadFile', id: p.id, upload_url: p.upload_url, token: token })) {
      setStatus(p.id, 'Uploading…', 'busy');
    }
  }

  function markSynced(id, etag, mtime) {
    post({ action: 'markSynced', id: id, etag: etag, mtime: mtime });
  }

  function paperItem(p) {
    var drag = el('span', { class: 'handle', title: 'Press here and drag the PDF out', text: 'Drag PDF' });
    drag.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      post({ action: 'dragPdf', id: p.id });
    });
    function button(label, fn, cls) {
      return el('button', { type: 'button', class: cls || '', text: label, onclick: fn });
    }
    var upload = button('Upload', function () { startUpload(p); }, 'upload');
    var item = el('li', { class: 'paper', 'data-id': p.id }, [
      el('div', { class: 'paper-head' }, [
        el('span', { class: 'paper-title', text: p.title }),
        el('span', { class: 'paper-meta', text: p.id + ' · ' + p.etag.slice(0, 10) })
      ]),
      el('div', { class: 'buttons' }, [
        button('Open', function () { post(withAction('openPdf', pdfRef(p))); }, 'primary'),
        button('Prepare', function () { post(withAction('preparePdf', pdfRef(p))); }),
        button('Reveal', function () { post(withAction('revealPdf', pdfRef(p))); }),
        drag,
        upload,
        button('Mark synced', function () {
          var m = state.mtime[p.id];
          markSynced(p.id, p.etag, typeof m === 'number' ? m : 0);
        }),
        button('Preview split', function () { post(withAction('previewSplit', pdfRef(p))); }),
        button('Spar', function () { post({ action: 'spar', id: p.id }); })
      ]),
      el('div', { class: 'paper-status' })
    ]);
    return item;
  }

  function renderPapers() {
    var list = $('papers');
    list.textContent = '';
    state.papers.forEach(function (p) {
      list.appendChild(paperItem(p));
      var s = state.status[p.id];
      if (s) setStatus(p.id, s.text, s.kind);
      else if (state.edited[p.id]) setStatus(p.id, 'Edited locally — upload?', 'warn');
    });
    applyFilter();
  }

  function applyFilter() {
    var words = $('quick-search').value.toLowerCase().split(/\s+/).filter(Boolean);
    var shown = 0;
    Array.prototype.forEach.call(document.querySelectorAll('#papers li.paper'), function (item) {
      var p = state.byId[item.getAttribute('data-id')];
      var hay = (p.title + ' ' + p.id).toLowerCase();
      var match = words.every(function (w) { return hay.indexOf(w) >= 0; });
      item.hidden = !match;
      if (match) shown += 1;
    });
    $('papers-empty').hidden = shown > 0 || state.papers.length === 0;
  }

  function firstVisiblePaper() {
    var item = document.querySelector('#papers li.paper:not([hidden])');
    return item ? state.byId[item.getAttribute('data-id')] : null;
  }

  function paperIdFor(event) {
    if (event.id !== undefined) return event.id;
    if (event.token !== undefined) return state.uploadTokens[event.token];
    return undefined;
  }

  function addQuote(text, id, page) {
    var p = id !== undefined ? state.byId[id] : null;
    var where = (p ? p.title : (id || 'unknown paper')) + (page !== undefined ? ', p. ' + page : '');
    $('quotes-panel').hidden = false;
    $('quotes-list').appendChild(el('li', {}, [
      el('q', { text: text }), ' — ', el('span', { class: 'muted', text: where })
    ]));
  }

  function agentStatusText(path, sparRoot) {
    if (!path) return 'Agent: not available on this computer.';
    return 'Agent: available (' + path + ')' + (sparRoot ? ' · sparring folder: ' + sparRoot : '');
  }

  function setAgentStatus(path, sparRoot) {
    var text = agentStatusText(path, sparRoot);
    var kind = path ? 'ok' : 'warn';
    [$('agent-status'), $('chat-agent-status')].forEach(function (line) {
      line.textContent = text;
      line.className = 'status-line ' + kind;
    });
  }

  var commonHandlers = {
    claudeStatus: function (e) { setAgentStatus(e.path, e.sparRoot); }
  };

  var libraryHandlers = {
    pdfChanged: function (e) {
      state.edited[e.id] = { mtime: e.mtime, size: e.size };
      if (typeof e.mtime === 'number') state.mtime[e.id] = e.mtime;
      setStatus(e.id, 'Edited locally — upload? (' + humanSize(e.size) + ')', 'warn');
    },
    pdfOpened: function (e) { setStatus(e.id, 'Opened in the viewer.', 'ok'); },
    pdfReady: function (e) {
      if (typeof e.mtime === 'number') state.mtime[e.id] = e.mtime;
      setStatus(e.id, 'Local copy ready.' + (e.path ? ' ' + e.path : ''), 'ok');
    },
    pdfNotReady: function (e) {
      setStatus(e.id, 'Local copy not ready.' + (e.message || e.reason ? ' ' + (e.message || e.reason) : ''), 'warn');
    },
    error: function (e) {
      var id = paperIdFor(e);
      if (id !== undefined && state.byId[id]) setStatus(id, 'Error: ' + e.message, 'error');
      else showNotice('Error from the desktop program: ' + (e.message || compact(e)), 'error');
    },
    uploaded: function (e) {
      var id = paperIdFor(e);
      var known = e.token !== undefined && state.uploadTokens[e.token] === id;
      var warn = known ? '' : ' (token not issued by this page)';
      if (id === undefined) return;
      if (!e.ok) {
        setStatus(id, 'Upload failed: ' + (e.error || 'unknown error') + warn, 'error');
        return;
      }
      if (typeof e.mtime === 'number') state.mtime[id] = e.mtime;
      setStatus(id, 'Uploaded; syncing…' + warn, 'busy');
      loadPapers().then(function () {
        var p = state.byId[id];
        if (!p) { setStatus(id, 'Uploaded, but the site does not list this paper.', 'error'); return; }
        markSynced(id, p.etag, e.mtime);
        delete state.edited[id];
        setStatus(id, 'Uploaded and synced (etag ' + p.etag.slice(0, 10) + ').' + warn, 'ok');
      });
    },
    dockDrop: function (e) {
      var token = String(e.token);
      var uploadUrl = location.origin + '/api/inbox/' + encodeURIComponent(token);
      var list = $('inbox-list');
      var placeholder = list.querySelector('.muted');
      if (placeholder) placeholder.remove();
      var line = el('span', { class: 'busy', text: 'uploading…' });
      list.appendChild(el('li', {}, [
        el('b', { text: e.name || token }), ' (' + humanSize(e.size) + ') — ', line
      ]));
      state.inbox[token] = { name: e.name, line: line };
      post({ action: 'inboxUpload', token: token, upload_url: uploadUrl });
    },
    inboxUploaded: function (e) {
      var entry = state.inbox[String(e.token)];
      var text = e.ok ? 'added to the library' : 'failed: ' + (e.error || 'unknown error');
      if (entry) {
        entry.line.textContent = text;
        entry.line.className = e.ok ? 'ok' : 'error';
      } else {
        $('inbox-list').appendChild(el('li', { text: (e.name || e.token) + ' — ' + text + ' (unknown token)' }));
      }
      loadPapers();
    },
    friendQuote: function (e) {
      addQuote(e.text, e.id, e.page);
      if (e.id !== undefined && state.byId[e.id]) setStatus(e.id, 'Quote received.', 'ok');
    },
    updateProgress: function (e) {
      $('update-status').textContent = 'Update: ' + e.stage + '…';
      $('update-status').className = 'status-line busy';
    },
    updateDone: function (e) {
      $('update-status').textContent = e.ok ? 'Update finished.' : 'Update failed: ' + (e.error || 'unknown error');
      $('update-status').className = 'status-line ' + (e.ok ? 'ok' : 'error');
    }
  };

  function setupLibrary() {
    var add = params.get('add');
    if (add !== null && add !== '') {
      $('add-text').textContent = add;
      $('add-box').hidden = false;
    }
    $('add-dismiss').addEventListener('click', function () { $('add-box').hidden = true; });

    var search = $('quick-search');
    search.addEventListener('input', applyFilter);
    search.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        var p = firstVisiblePaper();
        if (p) post(withAction('openPdf', pdfRef(p)));
      } else if (e.key === 'Escape' && search.value) {
        search.value = '';
        applyFilter();
      }
    });
    $('refresh').addEventListener('click', function () { loadPapers(); });

    $('drag-file').addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      var path = $('file-path').value.trim();
      if (!path) { showNotice('Type a local file path first.', 'warn'); return; }
      post({ action: 'dragFile', path: path });
    });
    $('split-file').addEventListener('click', function () {
      var path = $('file-path').value.trim();
      if (!path) { showNotice('Type a local file path first.', 'warn'); return; }
      post({ action: 'previewSplit', path: path });
    });
    $('update-app').addEventListener('click', function () {
      var url = $('update-url').value.trim();
      if (!url) { showNotice('Type an update address first.', 'warn'); return; }
      post({ action: 'updateApp', url: url });
    });
    $('close-spar').addEventListener('click', function () { post({ action: 'closeSpar' }); });
    $('close-window').addEventListener('click', function () { post({ action: 'close' }); });
    $('raw-json').value = compact({ action: 'hello', account: state.account });
    $('send-raw').addEventListener('click', function () {
      var out = $('raw-error');
      out.textContent = '';
      var obj;
      try { obj = JSON.parse($('raw-json').value); } catch (e) { out.textContent = 'Not JSON: ' + e.message; return; }
      if (!obj || typeof obj !== 'object' || Array.isArray(obj)) { out.textContent = 'Send a JSON object.'; return; }
      post(obj);
    });

    loadPapers().catch(function () {});
  }

  // ----------------------------------------------------------------- chat

  function parseArgs(text) {
    text = text.trim();
    if (text.charAt(0) === '[') {
      var list = JSON.parse(text);
      if (!Array.isArray(list) || !list.every(function (a) { return typeof a === 'string'; })) {
        throw new Error('arguments must be a JSON array of strings');
      }
      return list;
    }
    return text ? text.split(/\s+/) : [];
  }

  function turnBox(turn, message) {
    var lines = el('div', { class: 'lines' });
    var earlier = el('div', { class: 'earlier muted', hidden: '' });
    var foot = el('div', { class: 'turn-foot busy', text: 'running…' });
    var head = message === null
      ? el('div', { class: 'you warn', text: 'Turn ' + turn + ' was not started on this page.' })
      : el('div', { class: 'you' }, [el('b', { text: 'You: ' }), message]);
    var box = el('div', { class: 'turn', 'data-turn': turn }, [
      head,
      earlier, lines, foot
    ]);
    $('turns').appendChild(box);
    var t = state.turns[turn] = {
      box: box, lines: lines, earlier: earlier, foot: foot,
      pending: [],   // lines not on the page yet
      chunks: [],    // what is on the page: one {node, lines} per frame that added lines
      shown: 0,      // lines on the page
      dropped: 0,    // lines no longer on the page
      stats: null    // how the turn went, for turns sent from this page
    };
    t.flush = function () { flushTurn(t); };
    return t;
  }

  // Puts the turn's waiting lines on the page in one operation, keeping the last TURN_LINES. The
  // lines of one frame are one text (the box keeps line breaks): a fast stream costs a node per
  // frame, not one per line, and what falls out of the last TURN_LINES goes a chunk at a time.
  function flushTurn(t) {
    if (!t.pending.length) return;
    var added = t.pending.length > TURN_LINES ? t.pending.slice(-TURN_LINES) : t.pending;
    t.dropped += t.pending.length - added.length;
    t.pending = [];
    var fragment = document.createDocumentFragment();
    for (var at = 0; at < added.length; at += CHUNK_LINES) {
      var part = added.slice(at, at + CHUNK_LINES);
      var chunk = { node: el('div', { class: 'chunk', text: part.join('\n') }), lines: part };
      fragment.appendChild(chunk.node);
      t.chunks.push(chunk);
    }
    t.lines.appendChild(fragment);
    t.shown += added.length;
    var excess = t.shown - TURN_LINES;
    var gone = 0;
    while (excess > 0 && t.chunks[gone].lines.length <= excess) excess -= t.chunks[gone++].lines.length;
    if (gone) {
      dropFirstChildren(t.lines, gone);
      t.chunks.splice(0, gone).forEach(function (c) { t.shown -= c.lines.length; t.dropped += c.lines.length; });
    }
    if (excess > 0) {
      var first = t.chunks[0];
      first.lines = first.lines.slice(excess);
      first.node.textContent = first.lines.join('\n');
      t.shown -= excess;
      t.dropped += excess;
    }
    if (t.dropped) {
      t.earlier.hidden = false;
      t.earlier.textContent = t.dropped + ' earlier line' + (t.dropped === 1 ? '' : 's') + ' not shown';
    }
    t.box.scrollIntoView({ block: 'end' });
  }

  // The site keeps how each turn went, as this page saw it: the line count, the last line, and
  // the times from Send to the first line, to "claudeDone", and to the frame that showed it.
  function reportTurn(turn, stats) {
    try {
      fetch('/api/turn-stats', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, keepalive: true,
        body: JSON.stringify({
          turn: turn, lines: stats.lines, last_line: stats.lastLine, code: stats.code,
          first_line_ms: stats.first === null ? null : stats.first - stats.sent,
          done_ms: stats.done - stats.sent, shown_ms: stats.shown - stats.sent
        })
      }).catch(function () {});
    } catch (e) { /* no network: nothing to keep */ }
  }

  function setRunning(turn) {
    state.running = turn;
    $('spar-send').disabled = !!turn || !state.byId[state.chatId];
    $('spar-stop').disabled = !turn;
  }

  function sendTurn() {
    var error = $('spar-error');
    error.textContent = '';
    var paper = state.byId[state.chatId];
    if (!paper) { error.textContent = 'Unknown paper.'; return; }
    var message = $('spar-message').value.trim();
    if (!message) { error.textContent = 'Type a message first.'; return; }
    var args;
    try { args = parseArgs($('spar-args').value); } catch (e) { error.textContent = e.message; return; }
    var turn = newToken('turn');
    var ok = post({
      action: 'runClaude',
      turn: turn,
      args: args,
      files: [{ name: 'paper.txt', url: paper.text_url }],
      prompt_head: SPAR_PROMPT_HEAD,
      text_file: 'paper.txt',
      prompt_tail: message
    });
    var t = turnBox(turn, message);
    t.stats = { sent: performance.now(), first: null, lines: 0, lastLine: null };
    if (!ok) {
      t.foot.textContent = 'not sent (no desktop program)';
      t.foot.className = 'turn-foot error';
      return;
    }
    $('spar-message').value = '';
    setRunning(turn);
  }

  var chatHandlers = {
    claudeLine: function (e) {
      var t = state.turns[e.turn] || turnBox(e.turn, null);
      var line = String(e.line);
      if (t.stats) {
        if (t.stats.first === null) t.stats.first = performance.now();
        t.stats.lines += 1;
        t.stats.lastLine = line;
      }
      t.pending.push(line);
      t.dropped += trimFront(t.pending, TURN_LINES);
      atNextFrame(t.flush);
    },
    claudeDone: function (e) {
      var t = state.turns[e.turn] || turnBox(e.turn, null);
      flushTurn(t);
      logs.forEach(flushLog);
      t.foot.textContent = 'finished with code ' + e.code;
      t.foot.className = 'turn-foot ' + (e.code === 0 ? 'ok' : 'error');
      if (e.stderr) t.box.appendChild(el('pre', { class: 'stderr', text: String(e.stderr) }));
      if (state.running === e.turn) setRunning(null);
      var stats = t.stats;
      if (stats && stats.done === undefined) {
        stats.done = performance.now();
        stats.code = e.code;
        requestAnimationFrame(function () {
          stats.shown = performance.now();
          reportTurn(e.turn, stats);
        });
      }
    },
    error: function (e) {
      if (e.turn !== undefined && state.turns[e.turn]) {
        var t = state.turns[e.turn];
        t.foot.textContent = 'error: ' + e.message;
        t.foot.className = 'turn-foot error';
        if (state.running === e.turn) setRunning(null);
      } else {
        showNotice('Error from the desktop program: ' + (e.message || compact(e)), 'error');
      }
    },
    friendQuote: function (e) {
      if (e.id === undefined || e.id === state.chatId) window.sparQuote(String(e.text));
    }
  };

  function chatIdFromHash() {
    var raw = location.hash.slice('#spar/'.length);
    try { return decodeURIComponent(raw); } catch (e) { return raw; }
  }

  function setupChat() {
    state.chatId = chatIdFromHash();
    state.turns = {};
    $('turns').textContent = '';
    setRunning(null);
    var title = 'Sparring: ' + state.chatId;
    $('page-title').textContent = title;
    document.title = title;
    loadPapers().then(function () {
      var p = state.byId[state.chatId];
      if (!p) {
        $('spar-error').textContent = 'No paper with id "' + state.chatId + '" on this site.';
      } else {
        $('page-title').textContent = document.title = 'Sparring: ' + p.title;
      }
      setRunning(state.running);
    }).catch(function () {});
    // A chat opens ready for the question.
    $('spar-message').focus();
  }

  function setupChatControls() {
    $('spar-send').addEventListener('click', sendTurn);
    $('spar-message').addEventListener('keydown', function (e) {
      // Enter sends (Ctrl+Enter too); Shift+Enter is a new line; Enter that ends an input
      // method's composition is the composition's.
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) { e.preventDefault(); sendTurn(); }
    });
    $('spar-stop').addEventListener('click', function () {
      if (!state.running) return;
      post({ action: 'stopClaude', turn: state.running });
      var t = state.turns[state.running];
      if (t) t.foot.textContent = 'stopping…';
    });
    $('spar-close').addEventListener('click', function () { post({ action: 'closeSpar' }); });
    // The paper in the PDF viewer beside the chat.
    $('spar-split').addEventListener('click', function () {
      var p = state.byId[state.chatId];
      if (p) post(withAction('previewSplit', pdfRef(p)));
    });
  }

  // Inserts a quote into the chat message box (on the library page it is
  // listed under "Quotes").  Returns true.
  window.sparQuote = function (text) {
    text = String(text);
    window.__quotes.push(text);
    if (state.role !== 'chat') { addQuote(text); return true; }
    var box = $('spar-message');
    var quoted = text.split('\n').map(function (l) { return '> ' + l; }).join('\n') + '\n\n';
    var start = box.selectionStart, end = box.selectionEnd;
    if (typeof start !== 'number') { start = end = box.value.length; }
    var before = box.value.slice(0, start);
    if (before && before.slice(-1) !== '\n') quoted = '\n' + quoted;
    box.value = before + quoted + box.value.slice(end);
    var caret = before.length + quoted.length;
    box.focus();
    box.setSelectionRange(caret, caret);
    return true;
  };

  // ----------------------------------------------------------------- start

  function wantedRole() {
    var isChat = params.get('sparwin') === '1' && location.hash.indexOf('#spar/') === 0 &&
      location.hash.length > '#spar/'.length;
    return isChat ? 'chat' : 'library';
  }

  function showRole() {
    var role = wantedRole();
    var changed = role !== state.role;
    state.role = role;
    $('library-view').hidden = role !== 'library';
    $('chat-view').hidden = role !== 'chat';
    document.body.className = 'role-' + role;
    if (role === 'chat') {
      setupChat();
    } else if (changed) {
      $('page-title').textContent = document.title = 'Folvane Library';
      if (!state.librarySetUp) { state.librarySetUp = true; setupLibrary(); }
      else loadPapers().catch(function () {});
    }
  }

  function chooseAccount() {
    var fromQuery = params.get('account');
    var stored = null;
    try {
      if (fromQuery) localStorage.setItem('folvane.account', fromQuery);
      stored = localStorage.getItem('folvane.account');
    } catch (e) { /* storage may be unavailable */ }
    return fromQuery || stored || 'demo';
  }

  function start() {
    state.account = chooseAccount();
    $('account-name').textContent = state.account;

    if (!channel()) {
      showNotice('Not running inside the Folvane Library desktop program: ' +
        'native actions are disabled and messages are only logged.', 'warn');
    } else if (!caps) {
      showNotice('The desktop program did not set window.panelCaps.', 'warn');
    }
    setAgentStatus(caps ? caps.claude : '', '');
    if (caps) {
      $('account-name').title = 'Desktop program ' + caps.version + ' (' + caps.build + ')';
    }

    setupChatControls();
    showRole();
    window.addEventListener('hashchange', showRole);

    // Replace the early stub and handle what it queued.
    var queued = window.__pendingEvents || [];
    window.__pendingEvents = [];
    window.panelEvent = function (event) { receive(event, false); };
    queued.forEach(function (event) { receive(event, true); });

    post({ action: 'hello', account: state.account });
  }

  start();
})();
