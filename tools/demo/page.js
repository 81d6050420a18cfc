// The demo platform's page: one action per button, each calling the program's commands
// through window.__kivoInvoke and showing every reply in its section.
'use strict';

const PIECE = 32 * 1024 * 1024;  // the most a file piece may carry
const $ = id => document.getElementById(id);
const state = {written: null, ifcDir: null, packPolling: false};

// --- showing calls and replies -------------------------------------------------------

class Shown extends Error {}  // a failure whose reply is already on the page

function show(section, label, ok, text) {
  const box = $(section + '-replies');
  const entry = document.createElement('div');
  entry.className = 'reply ' + (ok ? 'ok' : 'error');
  const head = document.createElement('code');
  head.textContent = label;
  const body = document.createElement('pre');
  body.textContent = text;
  entry.append(head, body);
  box.prepend(entry);
  while (box.children.length > 8) box.lastChild.remove();
}

function preview(bytes) {
  const head = bytes.subarray(0, 160);
  const text = new TextDecoder('utf-8').decode(head);
  const printable = [...text].filter(c => c >= ' ' || c === '\n' || c === '\t').length;
  if (printable >= text.length * 0.9) return text.replace(/[^\n\t\x20-\uffff]/g, '·') + (bytes.length > 160 ? '…' : '');
  return [...bytes.subarray(0, 32)].map(b => b.toString(16).padStart(2, '0')).join(' ') + (bytes.length > 32 ? ' …' : '');
}

function describe(value) {
  if (value instanceof ArrayBuffer) {
    const bytes = new Uint8Array(value);
    return bytes.length + ' bytes' + (bytes.length ? '\n' + preview(bytes) : '');
  }
  if (Array.isArray(value) && value.length) return '[\n  ' + value.map(v => JSON.stringify(v)).join(',\n  ') + '\n]';
  return JSON.stringify(value);
}

function argsText(args, options) {
  const headers = options && options.headers ? ' ' + JSON.stringify(options.headers) : '';
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return '(' + args.byteLength + ' bytes)' + headers;
  return JSON.stringify(args) + headers;
}

// Calls a command and shows the call and its reply (or error text) in `section`.
async function call(section, cmd, args, options, label) {
  const text = cmd + ' ' + (label || argsText(args, options));
  try {
    const reply = await window.__kivoInvoke(cmd, args, options);
    show(section, text, true, describe(reply));
    return reply;
  } catch (e) {
    show(section, text, false, typeof e === 'string' ? e : String(e && e.message || e));
    throw new Shown();
  }
}

// --- running actions -----------------------------------------------------------------

const actions = {};
let pending = 0;
const idleWaiters = [];

const SECTIONS = {files: 'files', pdf: 'pdfs', ifc: 'ifc', ai: 'ai', update: 'update'};

async function run(name, element) {
  const section = element ? element.closest('section').id : SECTIONS[name.split('-')[0]];
  pending++;
  if (element && element.tagName === 'BUTTON') element.disabled = true;
  try {
    await actions[name](element, section);
  } catch (e) {
    const label = element && element.tagName === 'BUTTON' ? element.textContent.trim() : name;
    if (!(e instanceof Shown)) show(section, label, false, String(e && e.message || e));
  } finally {
    if (element && element.tagName === 'BUTTON') element.disabled = element.dataset.off === '1';
    if (--pending === 0) idleWaiters.splice(0).forEach(resolve => resolve());
  }
}

// For tests: resolves once the page has started and no action is running.
window.demo = {
  async idle() {
    await started;
    if (pending) await new Promise(resolve => idleWaiters.push(resolve));
  },
};

document.addEventListener('click', e => {
  const button = e.target.closest('button[data-action]');
  if (button) run(button.dataset.action, button);
});

// --- small helpers ---------------------------------------------------------------------

function bytesText(n) {
  if (n < 1024) return n + ' bytes';
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let u = -1;
  do { n /= 1024; u++; } while (n >= 1024 && u < units.length - 1);
  return n.toFixed(1) + ' ' + units[u];
}

const timeText = at => at ? new Date(at).toLocaleString() : '';
const join = (dir, name) => dir ? dir.replace(/[\/\\]+$/, '') + '/' + name : name;

function button(action, label, data) {
  const b = document.createElement('button');
  b.dataset.action = action;
  b.className = 'small';
  b.textContent = label;
  Object.assign(b.dataset, data);
  return b;
}

function fill(table, rows, empty) {
  const body = $(table).tBodies[0];
  body.replaceChildren();
  if (!rows.length) rows = [[empty]];
  for (const cells of rows) {
    const tr = body.insertRow();
    for (const cell of cells) {
      const td = tr.insertCell();
      if (Array.isArray(cell)) td.append(...cell);
      else td.textContent = cell;
    }
    if (cells.length === 1) {
      tr.cells[0].colSpan = 5;
      tr.className = 'empty';
    }
  }
}

async function readAll(section, cmd, args) {
  const parts = [];
  for (let at = 0; ; ) {
    const piece = new Uint8Array(await call(section, cmd, Object.assign({}, args, {at, len: PIECE})));
    parts.push(piece);
    at += piece.length;
    if (piece.length < PIECE) break;
  }
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
  return all;
}

async function sha256(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...digest].map(b => b.toString(16).padStart(2, '0')).join('');
}

// Writes bytes in pieces with `write(piece, at, last)`, which answers the next offset.
async function inPieces(size, slice, write, progress) {
  const count = Math.max(1, Math.ceil(size / PIECE));
  for (let i = 0, at = 0; i < count; i++) {
    const piece = await slice(at, Math.min(size, at + PIECE));
    at = await write(piece, at, i === count - 1, i + 1, count);
    if (progress) progress.value = size ? at / size : 1;
  }
}

// --- Files -------------------------------------------------------------------------------

actions['files-folder'] = async () => {
  $('folder').textContent = await call('files', 'kivo_folder', {});
};

actions['files-list'] = async () => {
  const dir = $('files-dir').value.trim();
  const list = await call('files', 'kivo_list', {dir});
  fill('files-table', list.map(e => {
    const path = join(dir, e.name);
    const open = e.dir ? button('files-open', 'Open', {path}) : button('files-read', 'Read', {path});
    return [e.name + (e.dir ? '/' : ''), e.dir ? 'folder' : bytesText(e.size), timeText(e.at),
            [open, button('files-show', 'Show', {path}), button('files-delete', 'Delete', {path})]];
  }), 'The folder is empty (or does not exist yet).');
};

actions['files-open'] = async b => {
  $('files-dir').value = b.dataset.path;
  await actions['files-list']();
};

actions['files-read'] = async (b, section) => {
  await call(section, 'kivo_read', {path: b.dataset.path, at: 0, len: 4096});
};

actions['files-show'] = async (b, section) => {
  await call(section, 'kivo_show', {path: b.dataset.path});
};

actions['files-show-folder'] = async () => {
  await call('files', 'kivo_show', {path: ''});
};

actions['files-delete'] = async b => {
  await call('files', 'kivo_delete', {path: b.dataset.path});
  await actions['files-list']();
};

actions['files-write'] = async () => {
  const file = $('files-pick').files[0];
  if (!file) throw new Error('Pick a file first.');
  const path = $('files-target').value.trim() || join($('files-dir').value.trim(), file.name);
  const progress = $('files-progress');
  progress.value = 0;
  await inPieces(file.size, (from, to) => file.slice(from, to).arrayBuffer(), (piece, at, last, i, count) =>
    call('files', 'kivo_write', piece, {headers: {
      'x-kivo-path': encodeURIComponent(path), 'x-kivo-at': String(at), 'x-kivo-last': last ? '1' : '0'}},
      `piece ${i} of ${count}: ${piece.byteLength} bytes at ${at} to ${path}`), progress);
  state.written = {path, file};
  await actions['files-list']();
};

actions['files-readback'] = async () => {
  const written = state.written;
  if (!written) throw new Error('Write a file first.');
  const back = await readAll('files', 'kivo_read', {path: written.path});
  const [got, sent] = await Promise.all([sha256(back), written.file.arrayBuffer().then(sha256)]);
  const same = got === sent && back.length === written.file.size;
  show('files', 'compare with the picked file', same,
       (same ? 'identical: ' : 'DIFFERENT: ') + back.length + ' bytes, SHA-256 ' + got);
  if (!same) throw new Shown();
};

// --- PDFs --------------------------------------------------------------------------------

actions['pdf-opened'] = async () => {
  const count = await call('pdfs', 'kivo_pdf_count', {});
  const rows = [];
  for (let n = 0; n < count; n++) {
    const info = await call('pdfs', 'kivo_pdf_opened', {n});
    rows.push([String(n), info ? info.name : '(a copy not written yet)', info ? bytesText(info.size) : '',
               info ? [button('pdf-read', 'First bytes', {n}), button('pdf-copy', 'Save a copy', {n})] : '']);
  }
  fill('pdf-table', rows, 'No PDF was handed to Kivo in this run.');
};

actions['pdf-read'] = async b => {
  await call('pdfs', 'kivo_pdf_read', {n: Number(b.dataset.n), at: 0, len: 64});
};

actions['pdf-copy'] = async b => {
  const n = Number(b.dataset.n);
  const copy = await call('pdfs', 'kivo_pdf_copy', {n});
  const bytes = await readAll('pdfs', 'kivo_pdf_read', {n});
  await inPieces(bytes.length, async (from, to) => bytes.slice(from, to).buffer, (piece, at, last, i, count) =>
    call('pdfs', 'kivo_pdf_write', piece, {headers: {
      'x-kivo-n': String(copy.n), 'x-kivo-at': String(at), 'x-kivo-last': last ? '1' : '0'}},
      `piece ${i} of ${count}: ${piece.byteLength} bytes at ${at} to ${copy.name}`));
  await actions['pdf-opened']();
  await actions['pdf-recent']();
};

actions['pdf-recent'] = async () => {
  const list = await call('pdfs', 'kivo_pdf_recent', {});
  fill('pdf-recent-table', list.map(e => [e.name, bytesText(e.size), timeText(e.at),
                                          [button('pdf-reopen', 'Reopen', {key: e.key})]]),
       'The recent list is empty.');
};

actions['pdf-reopen'] = async b => {
  await call('pdfs', 'kivo_pdf_reopen', {rec: b.dataset.key});
  await actions['pdf-opened']();
};

// The program calls this when a later launch hands over PDFs.
let handedOver = null;
window.__kivoPdfMore = list => {
  show('pdfs', `window.__kivoPdfMore(${JSON.stringify(list)})`, true,
       'A later launch handed over PDFs; these are their indexes.');
  if (handedOver) handedOver();
  run('pdf-opened');
  run('pdf-recent');
};

actions['pdf-sample'] = async () => {
  const arrived = new Promise((resolve, reject) => {
    handedOver = resolve;
    setTimeout(() => reject(new Error('No hand-over arrived within a minute.')), 60000);
  });
  const r = await fetch('/demo/sample-pdf', {method: 'POST'});
  if (!r.ok) throw new Error('The demo platform could not start a later launch: ' + r.status);
  const {path} = await r.json();
  show('pdfs', 'a later launch with ' + path, true, 'started; it hands the PDF over to this program and ends');
  await arrived;
};

// --- IFC split ---------------------------------------------------------------------------

actions['ifc-sample'] = async () => {
  const r = await fetch('/demo/sample.ifc');
  const bytes = new Uint8Array(await r.arrayBuffer());
  const path = 'samples/house.ifc';
  await call('ifc', 'kivo_write', bytes, {headers: {'x-kivo-path': encodeURIComponent(path), 'x-kivo-at': '0',
                                                    'x-kivo-last': '1'}}, `(${bytes.length} bytes) to ${path}`);
  $('ifc-path').value = path;
  await actions['files-list']();
};

actions['ifc-split'] = async () => {
  const path = $('ifc-path').value.trim();
  const result = await call('ifc', 'kivo_ifc_split', {path});
  state.ifcDir = result.dir;
  fill('ifc-table', result.pieces.map(p => [p.file, p.name, p.elements + (p.elements === 1 ? ' element' : ' elements'),
                                            bytesText(p.bytes),
                                            [button('files-show', 'Show', {path: join(result.dir, p.file)})]]),
       'The model has no storeys: no pieces.');
};

actions['ifc-list'] = async () => {
  await call('ifc', 'kivo_list', {dir: state.ifcDir || $('ifc-path').value.trim() + '.floors'});
};

// --- Local AI ----------------------------------------------------------------------------

function showReadiness(r) {
  $('ai-readiness').textContent = r.ready ? (r.vision ? 'ready, pictures too' : 'ready, text only')
                                          : 'not ready: no AI pack in the AI folder';
  const chat = $('ai-chat');
  chat.dataset.off = r.ready ? '0' : '1';
  chat.disabled = !r.ready;
}

const PACK_WORDS = {off: 'not offered by this build', ready: 'complete', getting: 'downloading',
                    error: 'stopped', none: 'not downloaded'};

function showPack(r) {
  const progress = $('ai-progress');
  progress.max = r.total || 1;
  progress.value = r.done;
  $('ai-state').textContent = r.state + (PACK_WORDS[r.state] ? ` (${PACK_WORDS[r.state]})` : '') +
    (r.total ? ` · ${bytesText(r.done)} of ${bytesText(r.total)}` : '') + (r.error ? ` · ${r.error}` : '');
}

// Follows a running download until it stops; shows each change of state.
async function followPack(last) {
  if (state.packPolling) return;
  state.packPolling = true;
  try {
    while (last.state === 'getting') {
      await new Promise(resolve => setTimeout(resolve, 400));
      const r = await window.__kivoInvoke('kivo_ai_get', {action: ''});
      showPack(r);
      if (r.state !== last.state) show('ai', 'kivo_ai_get {"action":""}', true, describe(r));
      last = r;
    }
  } finally {
    state.packPolling = false;
  }
  if (last.state === 'ready') await actions['ai-ready']();
}

async function packAction(action) {
  const r = await call('ai', 'kivo_ai_get', {action});
  showPack(r);
  await followPack(r);
}

actions['ai-ready'] = async () => showReadiness(await call('ai', 'kivo_ai_ready', {}));
actions['ai-status'] = () => packAction('');
actions['ai-start'] = () => packAction('start');
actions['ai-pause'] = () => packAction('pause');
actions['ai-import'] = async () => showReadiness(await call('ai', 'kivo_ai_add', {}));

actions['ai-chat'] = async () => {
  const request = JSON.stringify({messages: [{role: 'user', content: $('ai-message').value}], stream: false});
  const reply = await call('ai', 'kivo_ai', new TextEncoder().encode(request), undefined, request);
  const text = new TextDecoder().decode(reply);
  let answer = text;
  try { answer = JSON.parse(text).choices[0].message.content; } catch (e) { /* shown as it came */ }
  $('ai-answer').textContent = answer;
};

// --- Updates -----------------------------------------------------------------------------

function showUpdate(r) {
  $('version').textContent = r.current;
  const words = {
    idle: 'not checked yet', checking: 'checking…', none: `up to date: ${r.current} is the newest`,
    ready: `version ${r.version} is ready: ${r.notes}`, offline: 'the update service could not be asked',
    getting: 'downloading the update', installing: 'installing', error: 'the update failed'};
  $('update-state').textContent = (words[r.state] || r.state) + (r.error ? ` (${r.error})` : '');
}

actions['update-status'] = async () => showUpdate(await call('update', 'kivo_update', {action: ''}));

// The state also changes without the page: the program checks by itself after its start.
function followUpdate() {
  setInterval(() => window.__kivoInvoke('kivo_update', {action: ''}).then(showUpdate, () => {}), 2000);
}

actions['update-check'] = async () => {
  let r = await call('update', 'kivo_update', {action: 'check'});
  showUpdate(r);
  const deadline = Date.now() + 120000;
  while (r.state === 'checking' && Date.now() < deadline) {
    await new Promise(resolve => setTimeout(resolve, 300));
    r = await window.__kivoInvoke('kivo_update', {action: ''});
  }
  await actions['update-status']();
};

actions['update-offer'] = async box => {
  const r = await fetch('/demo/update-offer', {method: 'POST', body: JSON.stringify({offer: box.checked})});
  const info = await r.json();
  show('update', 'demo platform setting', r.ok,
       info.offer ? 'The update service now offers a newer version.' : 'The update service now offers nothing.');
};

// --- start -------------------------------------------------------------------------------

async function start() {
  const editions = {__KIVO_REVIEW__: 'Kivo Review', __KIVO_VIMRA__: 'Kivo Vimra', __KIVO_PDF__: 'Kivo PDF',
                    __KIVO_DESKTOP__: 'Kivo'};
  for (const [global, name] of Object.entries(editions)) {
    if (typeof window[global] !== 'string') continue;
    $('product').textContent = name;
    $('version').textContent = window[global];
  }
  $('update-offer').addEventListener('change', e => run('update-offer', e.target));
  if (typeof window.__kivoInvoke !== 'function') {
    $('home-note').textContent = 'Open this page in the Kivo program: a browser cannot call its commands.';
    document.querySelectorAll('button').forEach(b => { b.disabled = true; });
    return;
  }
  const info = await (await fetch('/demo/info')).json();
  $('home-note').textContent = info.demo_home
    ? `The program runs with a demo HOME, ${info.home}: the working folder, the PDF lists and the AI folder ` +
      'are there, not in your own. scripts/run --real-home uses your own HOME.'
    : `The program runs with your own HOME, ${info.home}: files written here land in your Documents/Kivo.`;
  if (info.pack) {
    $('ai-hint').textContent += ' Here the pack comes from the demo platform: a few MiB, with a demo engine ' +
      'that is no language model, in place of the real pack of several GiB.';
  } else {
    $('ai-hint').textContent += ' With your own HOME the demo offers no pack, so that your AI folder stays as it is.';
    for (const name of ['ai-start', 'ai-pause']) {
      const b = document.querySelector(`[data-action=${name}]`);
      b.dataset.off = '1';
      b.disabled = true;
    }
  }
  $('update-offer').checked = info.offer;
  for (const name of ['files-folder', 'files-list', 'pdf-opened', 'pdf-recent', 'ai-ready', 'ai-status',
                      'update-status']) {
    run(name);
  }
  followUpdate();
}

const started = start();
