'use strict';
// The live page: the device and every round through /api/events.
const quantities = [
  ['hcho', 'HCHO', 'ppm', 2, 'HCHO'], ['pm2_5', 'PM2.5', 'µg/m³', 1, 'PM'],
  ['pm10', 'PM10', 'µg/m³', 1, 'PM'], ['co2', 'CO2', 'ppm', 0, 'CO2'],
  ['co', 'CO', 'ppm', 1, 'CO'], ['o3', 'O3', 'ppm', 2, 'O3'], ['tvoc', 'TVOC', 'ppm', 3, 'TVOC'],
  ['temperature', 'Temperature', '°C', 2, 'TH'], ['humidity', 'RH', '%', 2, 'TH'],
];
const tiles = new Map();
let guidance = null;

// Where a value lies against its quantity's published guidance, as the
// dashboard's band column says it.
function bandOf(key, value) {
  const g = guidance && guidance.quantities[key];
  if (!g || g.source === 0 || value === null) return '';
  if (g.low > 0) return value < g.low ? 'low' : value > g.high ? 'high' : 'ok';
  return value > g.high ? 'above' : 'ok';
}
let lastRound = 0;
let interval = 0;
const failing = new Map();

function tile(key, name, unit) {
  let t = tiles.get(key);
  if (t) return t;
  t = document.createElement('article');
  t.className = 'tile';
  t.dataset.quantity = key;
  t.innerHTML = '<h3></h3><div><span class="value">–</span> <span class="unit"></span></div>' +
    '<div class="note"></div><div class="mark"></div>';
  t.querySelector('h3').textContent = name;
  t.querySelector('.unit').textContent = unit;
  document.getElementById('tiles').append(t);
  tiles.set(key, t);
  return t;
}

function showState(state) {
  const at = Date.parse(state.time);
  if (!isNaN(at)) {
    if (lastRound) interval = at - lastRound;
    lastRound = at;
  }
  for (const [key, name, unit, decimals, kind] of quantities) {
    if (!(key in state)) continue;
    const t = tile(key, name, unit);
    const v = state[key];
    t.querySelector('.value').textContent = v === null ? '–' : Number(v).toFixed(decimals);
    const status = state[key + '_status'];
    const band = bandOf(key, v);
    const source = band ? ' [' + guidance.quantities[key].source + ']' : '';
    t.querySelector('.note').textContent = [band && 'band: ' + band + source,
      status === undefined ? '' : 'status ' + status].filter(Boolean).join(' · ');
    t.dataset.band = band;
    t.classList.remove('stale');
    const fresh = !charts.has(key);
    chartFor(key, name, unit);
    if (fresh) historySoon();
    else if (v !== null && !isNaN(at)) addPoint(key, at / 1000, Number(v));
  }
}

// A sensor whose last report was an error is marked failing, with its code.
function markFailing() {
  for (const [key, , , , kind] of quantities) {
    const t = tiles.get(key);
    if (!t) continue;
    t.classList.toggle('failing', failing.has(kind));
    t.querySelector('.mark').textContent = failing.has(kind) ? 'failing (code ' + failing.get(kind) + ')' : '';
  }
}

function showDevice(device) {
  document.getElementById('library').textContent = 'Library version ' + (device.library_version || '?');
  const body = document.querySelector('#sensors tbody');
  body.textContent = '';
  for (const s of device.sensors || []) {
    const row = body.insertRow();
    for (const cell of [s.kind, s.pid || '', s.fw || '', s.sn || '', s.status ?? '']) {
      row.insertCell().textContent = cell;
    }
  }
}

function showError(error) {
  failing.set(error.kind, error.error_code);
  const list = document.getElementById('errors');
  const none = list.querySelector('.none');
  if (none) none.remove();
  const item = document.createElement('li');
  item.textContent = error.time + ' ' + error.kind + ': error ' + error.error_code;
  list.prepend(item);
  while (list.children.length > 20) list.lastChild.remove();
  markFailing();
}

function markStale() {
  if (!lastRound || !interval) return;
  const late = Date.now() - lastRound > 3 * Math.max(interval, 1000);
  for (const t of tiles.values()) {
    t.classList.toggle('stale', late);
    if (late) t.querySelector('.mark').textContent = 'stale';
  }
}

// Each quantity's chart: its kept history for the range chosen, then every
// round as it comes.
const charts = new Map();
let range = 300;

function timeLabel(seconds) {
  const at = new Date(seconds * 1000);
  return range > 3600 ? at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })
    : at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

function chartFor(key, name, unit) {
  let c = charts.get(key);
  if (c || typeof Chart === 'undefined') return c;
  const box = document.createElement('div');
  box.className = 'chart';
  const canvas = document.createElement('canvas');
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', name + ' history');
  box.append(canvas);
  document.getElementById('charts').append(box);
  c = new Chart(canvas, {
    type: 'line',
    data: { datasets: [{ label: name + ' (' + unit + ')', data: [], pointRadius: 0, borderWidth: 2,
      borderColor: getComputedStyle(document.body).getPropertyValue('--line').trim() || '#1f77b4' }] },
    options: {
      animation: false, maintainAspectRatio: false, parsing: false, normalized: true,
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      scales: { x: { type: 'linear', ticks: { callback: timeLabel, maxTicksLimit: 6 } } },
      plugins: { tooltip: { callbacks: { title: (items) => items.length ? new Date(items[0].parsed.x * 1000).toLocaleTimeString() : '' } } },
    },
  });
  charts.set(key, c);
  return c;
}

function addPoint(key, seconds, value) {
  const c = charts.get(key);
  if (!c) return;
  const data = c.data.datasets[0].data;
  data.push({ x: seconds, y: value });
  while (data.length && data[0].x < seconds - range) data.shift();
  c.update('none');
}

let historyTimer = 0;
function historySoon() {
  clearTimeout(historyTimer);
  historyTimer = setTimeout(loadHistory, 50);
}

async function loadHistory() {
  const since = Math.floor(Date.now() / 1000) - range;
  for (const [key, c] of charts) {
    const reply = await fetch('api/history?quantity=' + key + '&since=' + since);
    if (!reply.ok) continue;
    const history = await reply.json();
    c.data.datasets[0].data = history.points.map(([x, y]) => ({ x, y }));
    c.update('none');
  }
}

for (const button of document.querySelectorAll('#ranges button')) {
  button.addEventListener('click', () => {
    range = Number(button.dataset.seconds);
    for (const b of document.querySelectorAll('#ranges button')) b.setAttribute('aria-pressed', String(b === button));
    loadHistory();
  });
}

fetch('api/guidance').then((r) => r.json()).then((g) => {
  guidance = g;
  const list = document.getElementById('sources');
  g.sources.forEach((text, i) => {
    if (i === 0) return;
    const item = document.createElement('li');
    item.textContent = text;
    list.append(item);
  });
});

const events = new EventSource('api/events');
events.addEventListener('open', () => { document.getElementById('connection').textContent = 'live'; });
events.addEventListener('error', () => { document.getElementById('connection').textContent = 'reconnecting…'; });
events.addEventListener('device', (e) => showDevice(JSON.parse(e.data)));
events.addEventListener('state', (e) => {
  const state = JSON.parse(e.data);
  for (const [key, , , , kind] of quantities) {
    if (key in state && state[key] !== null) failing.delete(kind);
  }
  if (Object.keys(state).length) showState(state);
  markFailing();
});
events.addEventListener('sensor_error', (e) => showError(JSON.parse(e.data)));
setInterval(markStale, 1000);
