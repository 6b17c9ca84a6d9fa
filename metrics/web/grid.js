// The four strings, one cell per module: address, |B|, X, Y, Z and temperature, each value in
// an element with data-q so that tests and site scripts can read what is shown. Cells are made
// once per module table and only their texts and colours change with a cycle.
import * as fmt from './format.js';

const Strings = 4;
const Quantities = ['B', 'x', 'y', 'z', 't'];
const Labels = { B: '|B|', x: 'X', y: 'Y', z: 'Z', t: '°C' };
const AllChannels = 0xf;

export class Grid {
  constructor(container, onPick) {
    this.container = container;
    this.onPick = onPick;
    this.layoutKey = '';
    this.cells = new Map(); // address -> { cell, values: { q: element }, mark }
    this.alarmed = new Set();
  }

  // Makes the cells when the module table changed; true when it did.
  layout(modules) {
    const key = modules.map((m) => m[0] + ':' + m[2]).join(',');
    if (key === this.layoutKey) return false;
    this.layoutKey = key;
    this.cells.clear();
    this.container.replaceChildren();
    const sections = [];
    for (let s = 0; s < Strings; s++) {
      const section = document.createElement('section');
      section.className = 'string';
      const title = document.createElement('h2');
      title.textContent = 'String ' + s;
      const cells = document.createElement('div');
      cells.className = 'cells';
      section.append(title, cells);
      sections.push(cells);
      this.container.append(section);
    }
    for (const m of modules) this.makeCell(sections[m[0]] || sections[Strings - 1], m[2]);
    return true;
  }

  makeCell(parent, address) {
    const cell = document.createElement('button');
    cell.type = 'button';
    cell.className = 'cell';
    cell.dataset.address = String(address);
    const head = document.createElement('div');
    head.className = 'cell-head';
    const name = document.createElement('span');
    name.className = 'addr';
    name.textContent = '#' + address;
    const mark = document.createElement('span');
    mark.className = 'mark';
    head.append(name, mark);
    cell.append(head);
    const values = {};
    for (const q of Quantities) {
      const row = document.createElement('div');
      row.className = 'q q-' + q;
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = Labels[q];
      const value = document.createElement('span');
      value.className = 'value';
      value.dataset.q = q;
      value.textContent = '–';
      row.append(label, value);
      cell.append(row);
      values[q] = value;
    }
    cell.addEventListener('click', () => this.onPick(address));
    parent.append(cell);
    this.cells.set(address, { cell, values, mark, state: '', colour: '' });
  }

  setAlarmed(addresses) {
    this.alarmed = addresses;
  }

  // Shows one cycle; returns the |B| range for the scale.
  apply(cycle) {
    this.layout(cycle.modules);
    const fs = cycle.fullScale;
    const shown = [];
    let lo = Infinity;
    let hi = -Infinity;
    for (const m of cycle.modules) {
      const entry = this.cells.get(m[2]);
      if (!entry) continue;
      const received = m[8];
      const field = [4, 5, 6].map((i) => fmt.fieldValue(m[i], fs));
      const has = (channel) => (received & (1 << channel)) !== 0;
      const b = (received & 0x7) === 0x7 ? fmt.magnitude(field[0], field[1], field[2]) : null;
      setText(entry.values.x, has(0) ? String(field[0]) : '–');
      setText(entry.values.y, has(1) ? String(field[1]) : '–');
      setText(entry.values.z, has(2) ? String(field[2]) : '–');
      setText(entry.values.B, b === null ? '–' : fmt.magnitudeText(b, fs));
      setText(entry.values.t, has(fmt.TemperatureChannel) ? fmt.temperatureText(m[7]) : '–');
      this.setState(entry, m[3], received, m[2]);
      if (b !== null) {
        lo = Math.min(lo, b);
        hi = Math.max(hi, b);
      }
      shown.push([entry, b]);
    }
    for (const [entry, b] of shown) {
      const colour = b === null ? '' : fmt.scaleColour(b, lo, hi);
      if (entry.colour !== colour) {
        entry.colour = colour;
        entry.cell.style.backgroundColor = colour;
      }
    }
    return { lo, hi };
  }

  setState(entry, status, received, address) {
    const states = [];
    if (status & 1) states.push('emcy');
    if (this.alarmed.has(address)) states.push('alarm');
    if (received === 0) states.push('silent');
    else if (received !== AllChannels) states.push('partial');
    const state = states.join(' ');
    if (state === entry.state) return;
    entry.state = state;
    entry.cell.className = 'cell ' + state;
    entry.mark.textContent = (status & 1 ? 'E' : '') + (this.alarmed.has(address) ? 'A' : '');
    entry.cell.title = states.length ? 'Module ' + address + ': ' + describe(states) : '';
  }
}

function describe(states) {
  const words = { emcy: 'emergency', alarm: 'alarm', silent: 'no reading in the last cycle',
    partial: 'some channels missing in the last cycle' };
  return states.map((s) => words[s]).join(', ');
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}
