// A module's detail: X, Y, Z, |B| and temperature over the last hour, from the program's
// history (thinned to the chart's width), then extended with every live cycle. Gaps in the
// read-out stay gaps.
import uPlot from './third_party/uplot/uPlot.esm.js';
import * as fmt from './format.js';

const HourMs = 3600 * 1000;
const Colours = ['#d62728', '#2ca02c', '#1f77b4', '#111111', '#ff7f0e'];

export class Detail {
  constructor(section, chartElement, title, note) {
    this.section = section;
    this.chartElement = chartElement;
    this.title = title;
    this.note = note;
    this.address = null;
    this.plot = null;
    this.data = null;
    this.fullScale = 0;
    this.request = 0;
  }

  close() {
    this.address = null;
    if (this.plot) this.plot.destroy();
    this.plot = null;
    this.section.hidden = true;
  }

  async open(address, fullScale) {
    this.close();
    this.address = address;
    this.fullScale = fullScale;
    this.section.hidden = false;
    this.title.textContent = 'Module ' + address;
    this.note.textContent = 'loading the last hour…';
    const request = ++this.request;
    const width = Math.max(200, this.chartElement.clientWidth || 800);
    const to = Date.now();
    let history;
    try {
      const reply = await fetch('/api/history?address=' + address + '&from=' + (to - HourMs)
        + '&to=' + to + '&width=' + width);
      if (!reply.ok) throw new Error(await reply.text());
      history = await reply.json();
    } catch (error) {
      if (request === this.request) this.note.textContent = 'history not available: ' + error.message;
      history = { t: [], x: [], y: [], z: [], temp: [] };
    }
    if (request !== this.request) return;
    this.data = [[], [], [], [], [], []];
    for (let i = 0; i < history.t.length; i++)
      this.push(history.t[i], history.x[i], history.y[i], history.z[i], history.temp[i]);
    this.note.textContent = history.t.length + ' points from the ' + (history.source || 'program')
      + ', then live';
    this.draw(width);
  }

  push(t, x, y, z, temp) {
    const fs = this.fullScale;
    const fx = x === null ? null : fmt.fieldValue(x, fs);
    const fy = y === null ? null : fmt.fieldValue(y, fs);
    const fz = z === null ? null : fmt.fieldValue(z, fs);
    const b = fx === null || fy === null || fz === null ? null : fmt.magnitude(fx, fy, fz);
    const row = [t, fx, fy, fz, b, temp === null ? null : temp / 1000];
    row.forEach((v, i) => this.data[i].push(v));
  }

  draw(width) {
    const unit = fmt.unitOf(this.fullScale);
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const series = [{}];
    ['X', 'Y', 'Z', '|B|'].forEach((label, i) => series.push(
      { label: label + ' (' + unit + ')', stroke: Colours[i], width: 1.5, scale: 'field',
        spanGaps: false }));
    series.push({ label: 'temperature (°C)', stroke: Colours[4], width: 1.5, scale: 'C',
      spanGaps: false });
    const options = {
      width,
      height: 320,
      series,
      scales: { x: { time: true } },
      axes: [
        // uPlot's own time ticks: the date under the first tick and where it changes.
        { label: 'time (' + zone + ')' },
        { scale: 'field', label: 'field (' + unit + ')' },
        { scale: 'C', side: 1, label: '°C', grid: { show: false } },
      ],
    };
    this.plot = new uPlot(options, this.data, this.chartElement);
    this.chartElement.dataset.points = String(this.data[0].length);
  }

  // A live cycle: the module's readings appended, the oldest beyond the hour dropped.
  apply(cycle) {
    if (this.address === null || !this.plot) return;
    const m = cycle.modules.find((row) => row[2] === this.address);
    if (!m) return;
    if (cycle.fullScale !== this.fullScale) {
      this.open(this.address, cycle.fullScale);
      return;
    }
    const has = (channel) => (m[8] & (1 << channel)) !== 0;
    this.push(cycle.time / 1000, has(0) ? m[4] : null, has(1) ? m[5] : null,
      has(2) ? m[6] : null, has(3) ? m[7] : null);
    const oldest = cycle.time / 1000 - HourMs / 1000;
    let drop = 0;
    while (drop < this.data[0].length && this.data[0][drop] < oldest) drop++;
    if (drop) this.data.forEach((column) => column.splice(0, drop));
    this.plot.setData(this.data);
    this.chartElement.dataset.points = String(this.data[0].length);
  }
}
