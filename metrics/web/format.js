// How the page shows a module's readings: as the program's window does, the field in Gauss
// (64-bit integer arithmetic, truncated) when a full scale is selected, else raw counts; the
// temperature from thousandths of a degree, exactly.
export const MaxValue = 0x7fffff;
export const TemperatureChannel = 3;

export function fieldValue(raw, fullScale) {
  if (!fullScale) return raw;
  // raw * fullScale stays below 2^53: the quotient is exact before it is truncated.
  return Math.trunc((raw * fullScale) / MaxValue);
}

export function magnitude(x, y, z) {
  return Math.sqrt(x * x + y * y + z * z);
}

export function magnitudeText(value, fullScale) {
  return fullScale ? value.toFixed(1) : String(Math.round(value));
}

export function temperatureText(thousandths) {
  const sign = thousandths < 0 ? '-' : '';
  const whole = Math.abs(thousandths);
  return sign + Math.trunc(whole / 1000) + '.' + String(whole % 1000).padStart(3, '0');
}

export function unitOf(fullScale) {
  return fullScale ? 'G' : 'raw';
}

// "3 s", "2 min 5 s", "1 h 4 min"
export function durationText(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
  return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
}

export function timeText(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' '
    + pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

// A colour for |B| between lo and hi: dark blue through green to yellow.
export function scaleColour(value, lo, hi) {
  const f = hi > lo ? Math.min(1, Math.max(0, (value - lo) / (hi - lo))) : 0;
  const hue = 240 - 180 * f;
  const light = 30 + 30 * f;
  return 'hsl(' + hue.toFixed(0) + ', 70%, ' + light.toFixed(0) + '%)';
}
