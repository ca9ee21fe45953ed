// Paints the Ember knob's glass face: 1254 x 1254, 8-bit RGB, the same bytes
// on every run (no randomness, no clock).
//
//     node paint-ember-dial.mjs <output.png>
//
// A dark smoked-glass disc: a warm ember glow in the middle, engraved rings,
// a slow sheen around the rim and a soft window highlight at the top left.
import { writeFileSync } from 'node:fs';
import pngjs from 'pngjs';

const SIZE = 1254;
const centre = (SIZE - 1) / 2;

const mix = (a, b, t) => a + (b - a) * t;
const smooth = (e0, e1, x) => { const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0))); return t * t * (3 - 2 * t); };
const band = (x, at, width) => Math.exp(-(((x - at) / width) ** 2));
// A fixed hash for a grain finer than one 8-bit step, so gradients do not band.
const grain = (x, y) => { const s = Math.sin(x * 12.9898 + y * 78.233) * 43758.5453; return s - Math.floor(s) - 0.5; };

const RINGS = [[0.24, 0.004, 0.10], [0.38, 0.003, 0.08], [0.55, 0.005, 0.12], [0.71, 0.003, 0.09], [0.84, 0.006, 0.14], [0.93, 0.004, 0.18]];

function shade(nx, ny) {
  const r = Math.hypot(nx, ny);
  const angle = Math.atan2(ny, nx);
  if (r > 1) return [14, 13, 14];

  // Smoked glass, warmer towards the middle.
  let red = mix(64, 20, smooth(0, 1, r));
  let green = mix(42, 18, smooth(0, 1, r));
  let blue = mix(36, 20, smooth(0, 1, r));

  // The ember under the glass.
  const ember = Math.exp(-((r / 0.36) ** 2));
  red += 150 * ember; green += 62 * ember; blue += 22 * ember;

  // Fine turned grooves and the engraved rings.
  const groove = 0.5 + 0.5 * Math.sin(r * 430);
  red += 4 * groove; green += 3.5 * groove; blue += 3.5 * groove;
  for (const [at, width, strength] of RINGS) {
    const line = band(r, at, width) * 255 * strength;
    const shadow = band(r, at + width * 2.2, width * 1.4) * 255 * strength * 0.6;
    red += line - shadow; green += line * 0.93 - shadow; blue += line * 0.9 - shadow;
  }

  // A slow sheen that runs round the rim, strongest upper left and lower right.
  const sheen = Math.pow(0.5 + 0.5 * Math.cos(2 * (angle + 2.35)), 6) * smooth(0.45, 0.95, r);
  red += 46 * sheen; green += 44 * sheen; blue += 48 * sheen;

  // The window highlight: a soft ellipse near the top left.
  const hx = (nx + 0.34) / 0.42, hy = (ny + 0.46) / 0.22;
  const highlight = Math.exp(-(hx * hx + hy * hy) * 1.6) * smooth(0.98, 0.6, r);
  red += 92 * highlight; green += 88 * highlight; blue += 90 * highlight;

  // Bevel: a bright lip just inside the edge, then a dark rim.
  const lip = band(r, 0.975, 0.008);
  red += 70 * lip; green += 62 * lip; blue += 58 * lip;
  const rim = smooth(0.985, 1, r);
  red = mix(red, 10, rim); green = mix(green, 9, rim); blue = mix(blue, 10, rim);
  return [red, green, blue];
}

function paint() {
  const png = new pngjs.PNG({ width: SIZE, height: SIZE, colorType: 2, inputColorType: 6, bitDepth: 8, inputHasAlpha: true });
  for (let y = 0; y < SIZE; ++y) {
    for (let x = 0; x < SIZE; ++x) {
      // Four samples per pixel keep the thin rings and the edge smooth.
      let sum = [0, 0, 0];
      for (const [dx, dy] of [[-0.25, -0.25], [0.25, -0.25], [-0.25, 0.25], [0.25, 0.25]]) {
        const colour = shade((x + dx - centre) / centre, (y + dy - centre) / centre);
        sum = sum.map((v, i) => v + colour[i] / 4);
      }
      const offset = (y * SIZE + x) * 4;
      const dither = grain(x, y);
      for (let i = 0; i < 3; ++i) png.data[offset + i] = Math.min(255, Math.max(0, Math.round(sum[i] + dither)));
      png.data[offset + 3] = 255;
    }
  }
  return pngjs.PNG.sync.write(png, { colorType: 2, bitDepth: 8, inputHasAlpha: true });
}

const output = process.argv[2];
if (!output) {
  console.error('usage: node paint-ember-dial.mjs <output.png>');
  process.exit(2);
}
writeFileSync(output, paint());
