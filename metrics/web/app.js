// The live web view: everything comes over one server-sent event stream (a snapshot when it
// opens, then every cycle, status, diagnostic line and alarm change); the page never changes
// anything in the program.
import { Grid } from './grid.js';
import { Detail } from './detail.js';
import * as fmt from './format.js';

const DiagnosticsShown = 50;
// The program sends a ping every 5 s; three missed and the connection counts as lost.
const SilenceMs = 15000;
const ReconnectMs = 2000;

const $ = (selector) => document.querySelector(selector);
const statusField = (name) => document.querySelector('[data-s="' + name + '"]');

let status = null;
let statusAt = 0;
let lastCycle = null;
let source = null;
let lastMessageAt = 0;
const alarms = new Map(); // rule + module -> alarm
let firstCycleShown = false;

const detail = new Detail($('#detail'), $('#chart'), $('#detail-title'), $('#detail-note'));
const grid = new Grid($('#strings'), (address) => {
  detail.open(address, lastCycle ? lastCycle.fullScale : 0);
});
$('#detail-close').addEventListener('click', () => detail.close());

function setText(element, text) {
  if (element && element.textContent !== text) element.textContent = text;
}

function setConnected(connected, text) {
  const element = $('#connection');
  element.className = connected ? 'ok' : 'lost';
  setText(element, text);
  document.body.classList.toggle('disconnected', !connected);
}

function showStatus() {
  if (!status) return;
  setText(statusField('node'), status.node ? String(status.node) : '–');
  setText(statusField('firmware'), status.firmware || '–');
  setText(statusField('interval'), status.interval ? status.interval + ' s' : '–');
  let readout = status.running ? 'running' : 'stopped';
  if (!status.running && status.stoppedBy) readout += ' (by ' + status.stoppedBy + ')';
  setText(statusField('readout'), readout);
  setText(statusField('watchdog'), status.watchdogOutage ? 'OUTAGE' : 'ok');
  statusField('watchdog').className = status.watchdogOutage ? 'bad' : '';
  const can = (status.canChannel ? status.canChannel + ', ' : '')
    + (status.canChannel && !status.canOpen ? 'closed' : status.canState);
  setText(statusField('can'), can);
  statusField('can').className = status.canState === 'error active' ? '' : 'bad';
  setText(statusField('mqtt'), status.mqtt);
  statusField('mqtt').className = status.mqtt === 'disconnected' ? 'bad' : '';
  showAge();
}

function showAge() {
  if (!status) return;
  const age = status.lastCycleAgeMs < 0 ? null : status.lastCycleAgeMs + (Date.now() - statusAt);
  setText(statusField('age'), age === null ? 'none yet' : fmt.durationText(age) + ' ago');
}

function showCycle(cycle) {
  const start = performance.now();
  lastCycle = cycle;
  const range = grid.apply(cycle);
  setText(statusField('unit'), '(' + fmt.unitOf(cycle.fullScale) + ')');
  const finite = Number.isFinite(range.lo);
  setText(statusField('scale-min'), finite ? fmt.magnitudeText(range.lo, cycle.fullScale) : '–');
  setText(statusField('scale-max'), finite ? fmt.magnitudeText(range.hi, cycle.fullScale) : '–');
  document.body.dataset.seq = String(cycle.seq);
  detail.apply(cycle);
  performance.measure('apply-cycle', { start });
  if (!firstCycleShown) {
    firstCycleShown = true;
    performance.mark('grid-filled');
  }
}

function addDiagnostic(line, atTop) {
  const list = $('#diagnostic-lines');
  const item = document.createElement('li');
  item.className = line.failure ? 'failure' : '';
  const time = document.createElement('time');
  time.textContent = fmt.timeText(line.time);
  const text = document.createElement('span');
  text.textContent = (line.failure ? '###' : '') + line.text
    + (line.canStatus ? '\n' + line.canStatus : '');
  item.append(time, text);
  if (atTop) list.prepend(item);
  else list.append(item);
  while (list.children.length > DiagnosticsShown) list.lastElementChild.remove();
}

function showAlarms() {
  const rows = $('#alarm-rows');
  rows.replaceChildren();
  const alarmed = new Set();
  for (const alarm of alarms.values()) {
    if (alarm.state === 'active' || alarm.state === 'active acknowledged') alarmed.add(alarm.module);
    const row = document.createElement('tr');
    row.className = alarm.severity;
    const value = alarm.value === undefined ? '' : alarm.value + ' ' + (alarm.unit || '');
    for (const text of [alarm.severity, alarm.rule, String(alarm.module), value,
      alarm.limit === undefined ? '' : String(alarm.limit), alarm.state, alarm.since || '']) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    rows.append(row);
  }
  $('#alarms').hidden = alarms.size === 0;
  grid.setAlarmed(alarmed);
  if (lastCycle) grid.apply(lastCycle);
}

function takeAlarm(alarm) {
  const key = alarm.rule + '\u0000' + alarm.module;
  if (alarm.state === 'gone') alarms.delete(key);
  else alarms.set(key, alarm);
}

const handlers = {
  snapshot(data) {
    status = data.status;
    statusAt = Date.now();
    $('#diagnostic-lines').replaceChildren();
    for (const line of data.diagnostics) addDiagnostic(line, true);
    alarms.clear();
    for (const alarm of data.alarms) takeAlarm(alarm);
    showAlarms();
    showStatus();
    if (data.cycle) showCycle(data.cycle);
  },
  cycle(data) { showCycle(data); },
  status(data) {
    status = data;
    statusAt = Date.now();
    showStatus();
  },
  diagnostic(data) { addDiagnostic(data, true); },
  alarm(data) {
    takeAlarm(data);
    showAlarms();
  },
  ping() {},
};

function connect() {
  if (source) source.close();
  source = new EventSource('/api/live');
  lastMessageAt = Date.now();
  source.onopen = () => {
    lastMessageAt = Date.now();
    setConnected(true, 'live');
  };
  source.onerror = () => {
    setConnected(false, 'connection lost: reconnecting…');
    // The browser retries by itself unless it gave up (an answer that was no stream).
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, ReconnectMs);
  };
  for (const [name, handler] of Object.entries(handlers)) {
    source.addEventListener(name, (event) => {
      lastMessageAt = Date.now();
      handler(JSON.parse(event.data));
    });
  }
}

setInterval(() => {
  showAge();
  // A program that hangs keeps the connection open but sends nothing.
  if (Date.now() - lastMessageAt > SilenceMs) {
    setConnected(false, 'connection lost: reconnecting…');
    connect();
  }
}, 1000);

connect();
