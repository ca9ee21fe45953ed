// The visual model of the sound field: what each layer stream looks like
// (colour, gain, timing, effect amounts) and the totals the shader reads,
// derived from the page's read model; the field's shader; and the art of the
// Character dials. Nothing here sends or stores anything.
'use strict';

(function () {
  const PALETTE = ['#86c9df', '#b1a0dc', '#c6d5bb', '#dfa673', '#db9eae', '#8dcdbd', '#adbcea', '#d3c187'];
  // Display name and the layer's parameter field, in the shader's order.
  const EFFECTS = [['Ember', 'ember'], ['Distortion', 'drive'], ['Chorus', 'chorus'], ['Phaser', 'phaser'], ['Delay', 'delay'],
    ['Space', 'space'], ['Width', 'width'], ['Pulse', 'pulse'], ['Resonator', 'resonator']];
  const MAX_STREAMS = 8;

  const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
  const number = (v, fallback) => { const n = Number(v); return Number.isFinite(n) ? n : fallback; };

  function colorForLayer(layer, index) {
    const position = layer && Number.isInteger(Number(layer.colorIndex)) ? Number(layer.colorIndex) : index;
    return PALETTE[((position % 8) + 8) % 8];
  }

  function rgbOf(hex) {
    const value = parseInt(hex.slice(1), 16);
    return [((value >> 16) & 255) / 255, ((value >> 8) & 255) / 255, (value & 255) / 255];
  }

  // The read model's ids: Ridezir Ade's layers are "s<n>." under the "s."
  // workspace prefix, the Zunor workspace's "z<n>." with none.
  function prefixes(model) {
    const ridezir = model.workspace === 'Ridezir Ade';
    return { layer: ridezir ? 's' : 'z', workspace: ridezir ? 's.' : '' };
  }

  function derive(model) {
    const source = model && typeof model === 'object' ? model : {};
    const parameters = source.parameters && typeof source.parameters === 'object' ? source.parameters : {};
    const layers = Array.isArray(source.layers) ? source.layers : [];
    const ids = prefixes(source);
    const length = Math.max(0.001, number(source.duration, 0) || 1);
    const param = (id) => (id in parameters ? number(parameters[id], undefined) : undefined);
    const flag = (id, fallback) => { const v = param(id); return v === undefined ? !!fallback : v >= 0.5; };

    const entries = layers.slice(0, MAX_STREAMS).map((layer, position) => {
      const n = number(layer.nativeIndex, position) + 1;
      const field = (name) => `${ids.layer}${n}.${name}`;
      return { layer, position, field, mute: flag(field('mute'), layer.mute), solo: flag(field('solo'), layer.solo),
        enabled: layer.enabled !== false && flag(field('enabled'), true) };
    });
    const anySolo = entries.some((e) => e.enabled && !e.mute && e.solo);

    const streams = entries.map(({ layer, position, field, mute, solo, enabled }) => {
      const visible = enabled && !mute && (!anySolo || solo);
      const gainDb = param(field('gain')) ?? number(layer.gain, 0);
      const color = colorForLayer(layer, position);
      const effects = {};
      for (const [name, key] of EFFECTS) {
        let amount = param(field(`${key}.amount`)) ?? 0;
        if (key === 'space' && (param(field('spaceLink')) ?? 0) >= 0.5) amount = param(`${ids.workspace}space`) ?? amount;
        if (key === 'width' && (param(field('widthLink')) ?? 0) >= 0.5) amount = param(`${ids.workspace}width`) ?? amount;
        effects[name] = clamp(amount);
      }
      const start = number(layer.start, 0);
      const end = number(layer.end, length);
      return {
        index: position, nativeIndex: number(layer.nativeIndex, position), name: String(layer.name ?? ''),
        color, rgb: rgbOf(color), visible,
        gain: visible ? clamp(10 ** (gainDb / 40), 0, 1.6) : 0,
        start: clamp(start / length), end: clamp(end / length),
        exitFade: clamp(number(layer.exitFade, 0) / length), exitShape: number(layer.exitShape, 0),
        pan: clamp(number(layer.pan, 0) / 100, -1, 1),
        pitch: (param(field('tune')) ?? 0) / 24,
        grain: param(field('grain')), brightness: param(field('brightness')),
        effects
      };
    });

    const visibleStreams = streams.filter((s) => s.visible);
    const weight = visibleStreams.reduce((sum, s) => sum + s.gain, 0);
    const strength = Math.max(1, 0.55 * weight);
    const effects = {};
    for (const [name] of EFFECTS) {
      effects[name] = clamp(visibleStreams.reduce((sum, s) => sum + s.effects[name] * s.gain, 0) / strength);
    }
    const weightedMean = (key, missing) => (weight > 0
      ? visibleStreams.reduce((sum, s) => sum + (s[key] ?? missing) * s.gain, 0) / weight : missing);

    return {
      streams, effects, weight, strength,
      grain: clamp((weightedMean('grain', 80) - 10) / 290),
      brightness: weightedMean('brightness', 0.72),
      activeCount: visibleStreams.length
    };
  }

  // The sound field's one shader: the backdrop, then the Zunor strands and
  // ring or the Ridezir Ade octave ribbons (live-field.js feeds it).

  const VERTEX = 'attribute vec2 a_position; void main() { gl_Position = vec4(a_position, 0.0, 1.0); }';

  const FRAGMENT = `
precision highp float;
uniform vec2 u_resolution;
uniform float u_time, u_level, u_bass, u_high, u_progress, u_pitch, u_texture, u_motion, u_space;
uniform float u_playing, u_hover, u_workspace, u_presentation, u_envelope, u_width;
uniform vec2 u_pointer, u_safe;
uniform vec3 u_accent, u_background;
uniform sampler2D u_signal, u_curves;
uniform vec4 u_gain[8];     // drawn gain x light normalisation, colour
uniform vec4 u_span[8];     // start, end, exit fade, exit shape
uniform vec4 u_place[8];    // fan, pan, width, layer pitch
uniform vec4 u_fx[8];       // ember, drive, phaser, space
uniform vec4 u_fx2[8];      // delay, pulse, resonator, chorus
uniform vec4 u_tone[8];     // phase, direction, range, harmonics
uniform vec4 u_response[8]; // log2(centre / 440), level, resonator, 0
uniform vec4 u_incoming;    // layer (-1 none), phase, weight, direction
uniform vec4 u_incomingBank;// range, log2(centre / 440), 0, 0

// pow() is undefined for negative bases in GLSL ES; squares are written out.
float sq(float x) { return x * x; }
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float noise(vec2 p) {
  vec2 i = floor(p), f = fract(p); f = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), f.x), f.y);
}
float haze(vec2 p) { return 0.55 * noise(p) + 0.3 * noise(p * 2.1 + 3.7) + 0.15 * noise(p * 4.3 - 1.3); }

vec3 backdrop(vec2 uv, float top, float aspect) {
  vec3 colour = mix(vec3(1.0, 0.49, 0.28), vec3(1.0, 0.72, 0.60), uv.y);
  vec2 rose = vec2((uv.x - 0.19) * aspect, top - 0.47);
  colour = mix(colour, vec3(0.97, 0.66, 0.76), 0.6 * exp(-dot(rose, rose) * 6.0));
  colour += (haze(uv * 3.0 + vec2(u_time * 0.02, -u_time * 0.013)) - 0.5) * 0.07;
  vec2 pale = vec2((uv.x - 0.72) * aspect, top - 0.65);
  colour += vec3(1.0, 0.96, 0.9) * 0.16 * exp(-dot(pale, pale) * 8.0);
  return colour;
}

float exitGate(float t, vec4 span) {
  float gate = smoothstep(span.x, span.x + 0.02, t) * (1.0 - smoothstep(span.y - 0.1, span.y, t));
  if (span.z > 0.0) {
    float f = clamp((span.y - t) / span.z, 0.0, 1.0);
    gate *= span.w < 0.5 ? f : (span.w < 1.5 ? f * f * (3.0 - 2.0 * f) : (span.w < 2.5 ? sqrt(f) : f * f));
  }
  return gate;
}

// Zunor: a bundle of nine strands per layer from the vanishing point towards
// the viewer; returns the strands' colour (rgb) and cover (a).
vec4 strands(vec2 uv, float top, float aspect) {
  if (top < 0.16) return vec4(0.0);
  float d = clamp((top - 0.16) / 0.64, 0.0, 1.0);
  float dp = pow(max(d, 0.0), 1.38);
  float t = clamp((0.84 - top) / 0.64, 0.0, 1.0);
  vec4 sig = texture2D(u_signal, vec2(t, 0.5));
  float pcm = sig.r * 2.0 - 1.0;
  float crest = u_playing * exp(-sq((t - u_progress) / 0.025));
  float x = (uv.x - 0.5) * aspect;
  vec3 colour = vec3(0.0);
  float cover = 0.0;
  for (int i = 0; i < 8; i++) {
    float gain = u_gain[i].x;
    if (gain <= 0.001) continue;
    vec4 lane = texture2D(u_curves, vec2(t, (float(i) + 0.5) / 8.0));
    float e = lane.r;
    float expansion = 0.015 + 0.985 * pow(max(e, 0.0), 0.78);
    float breadth = (0.004 + 0.14 * e) * (0.55 + 0.7 * u_texture + 0.35 * u_envelope) * (0.25 + dp);
    float fan = (u_place[i].x + u_place[i].y * 0.22 * (1.0 + 0.6 * u_place[i].z + 0.4 * u_width)) * expansion;
    float ripple = sin(d * (17.0 + 16.0 * u_pitch + 2.0 * u_place[i].w) - u_time * (0.6 + 1.5 * u_motion));
    float centre = dp * fan + (ripple * 0.012 * (0.4 + u_motion) + pcm * 0.018) * dp;
    float spacing = breadth / 4.0;
    float q = (x - centre) / max(spacing, 0.0001);
    float k = clamp(floor(q + 0.5), -4.0, 4.0);
    float gap = abs(q - k) * spacing;
    float thickness = 0.0018 + 0.0042 * dp;
    float line = exp(-sq(gap / thickness)) * (1.0 - 0.09 * abs(k));
    float glow = exp(-sq((x - centre) / max(breadth * 1.6, 0.001))) * 0.3;
    float pulse = 1.0 - u_fx2[i].y * 0.45 * (0.5 + 0.5 * sin(t * 46.0 - u_time * 3.0));
    float energy = gain * exitGate(t, u_span[i]) * lane.g * pulse * (0.12 + 0.88 * sqrt(d))
                 * (1.0 + 0.65 * u_level + 0.18 * u_high + 0.65 * crest);
    float a = clamp((line + glow) * (0.35 + 1.4 * energy), 0.0, 1.0) * step(0.0005, energy);
    vec3 tint = mix(vec3(u_gain[i].yzw) * 0.5, vec3(1.0, 0.97, 0.93), 0.3 * line);
    colour += tint * a;
    cover += a;
  }
  // A soft point of light at the vanishing point.
  vec2 vanish = vec2(x, top - 0.16);
  float point = exp(-dot(vanish, vanish) * 900.0) * 0.8;
  colour += vec3(1.0, 0.95, 0.88) * point;
  cover += point;
  return vec4(colour, min(cover, 1.0));
}

// The liquid metallic ring: rgb its colour, a its cover.
vec4 ring(vec2 uv, float top, float aspect) {
  vec2 p = vec2((uv.x - 0.5) * aspect, top - 0.52);
  float angle = atan(p.y, p.x);
  float radius = 0.205 + 0.005 * sin(3.0 * angle + u_time * (0.7 + u_motion)) * (0.5 + u_motion) + 0.008 * u_level;
  float tube = 0.018;
  float off = (length(p) - radius) / tube;
  if (abs(off) > 1.0) return vec4(0.0);
  float n = sqrt(1.0 - off * off);
  vec3 normal = normalize(vec3(normalize(p) * off, n));
  float boxA = pow(max(dot(normal, normalize(vec3(-0.45, -0.55, 0.7))), 0.0), 18.0);
  float boxB = pow(max(dot(normal, normalize(vec3(0.55, 0.35, 0.75))), 0.0), 10.0);
  vec3 metal = mix(vec3(0.20, 0.17, 0.17), vec3(0.62, 0.52, 0.50), n * 0.6);
  metal += vec3(1.0, 0.96, 0.92) * boxA * 0.95 + vec3(1.0, 0.78, 0.66) * boxB * 0.55;
  metal += u_accent * 0.18 * u_level;
  return vec4(metal, smoothstep(1.0, 0.82, abs(off)));
}

// Ridezir Ade: octave ribbons per layer; rgb their colour, a their cover.
vec4 ribbons(vec2 uv, float aspect) {
  vec3 colour = vec3(0.0);
  float cover = 0.0;
  for (int i = 0; i < 8; i++) {
    float gain = u_gain[i].x;
    if (gain <= 0.001) continue;
    vec4 tone = u_tone[i];
    float span = ceil(tone.z);
    vec3 tint = u_gain[i].yzw * 0.55;
    for (int o = 0; o < 9; o++) {
      if (float(o) >= span) break;
      float z = fract((float(o) + tone.x + u_response[i].x) / span);
      float height = 0.07 + 0.86 * z + tone.y * 0.035 * (uv.x - 0.5)
                   + 0.012 * sin(uv.x * 6.0 + u_time * (0.4 + u_motion) + float(o) * 1.7) * (0.3 + u_motion);
      float fade = pow(max(sin(z * 3.14159), 0.0), 0.95);
      float dy = uv.y - height;
      float core = exp(-sq(dy / 0.0042));
      float halo = exp(-sq(dy / 0.035)) * (0.1 + 0.35 * u_fx[i].w + 0.2 * u_space);
      float sides = exp(-sq((abs(dy) - 0.013) / 0.002)) * tone.w * (0.4 + 0.6 * u_texture);
      float echo = exp(-sq((dy + 0.024) / 0.003)) * u_fx2[i].x * 0.6;
      float pulse = 1.0 - u_fx2[i].y * 0.4 * (0.5 + 0.5 * sin(uv.x * 40.0 - u_time * 2.0));
      vec2 m = vec2((uv.x - 0.86) * aspect, dy);
      float marker = exp(-dot(m, m) * 9000.0);
      float energy = clamp(gain * fade * pulse * (0.55 + 0.45 * u_response[i].y) * (1.0 + 0.5 * u_level) * 1.6, 0.0, 1.0);
      float a = clamp((core + sides + echo + marker) * energy, 0.0, 1.0);
      float h = clamp(halo * energy, 0.0, 1.0);
      colour += mix(tint, vec3(1.0, 0.97, 0.93), 0.35 * core) * a + u_gain[i].yzw * h;
      cover += a + h;
    }
  }
  if (u_incoming.x >= 0.0) {
    float span = ceil(u_incomingBank.x);
    for (int o = 0; o < 9; o++) {
      if (float(o) >= span) break;
      float z = fract((float(o) + u_incoming.y + u_incomingBank.y) / span);
      float dy = uv.y - (0.07 + 0.86 * z + u_incoming.w * 0.035 * (uv.x - 0.5));
      float a = clamp((exp(-sq(dy / 0.004)) + exp(-sq(dy / 0.03)) * 0.15) * pow(max(sin(z * 3.14159), 0.0), 0.95) * u_incoming.z * 1.6, 0.0, 1.0);
      colour += vec3(1.0, 0.93, 0.9) * a;
      cover += a;
    }
  }
  return vec4(colour, cover);
}

void main() {
  vec2 uv = gl_FragCoord.xy / u_resolution;
  float top = 1.0 - uv.y;
  float aspect = u_resolution.x / u_resolution.y;
  vec3 colour = backdrop(uv, top, aspect);
  if (u_workspace > 0.5) {
    vec4 ribbon = ribbons(uv, aspect);
    float cover = clamp(ribbon.a, 0.0, 1.0);
    colour = mix(colour, ribbon.rgb / max(ribbon.a, 0.0001), cover);
  } else {
    vec4 strand = strands(uv, top, aspect);
    vec4 metal = ring(uv, top, aspect);
    vec2 p = vec2((uv.x - 0.5) * aspect, top - 0.52);
    float inside = step(length(p), 0.19);
    // Above the ring's centre the strands pass behind its membrane.
    float membrane = inside * step(top, 0.52);
    vec3 strandColour = strand.a > 0.0 ? strand.rgb / max(strand.a, 0.0001) : vec3(0.0);
    colour = mix(colour, strandColour, strand.a * (1.0 - 0.55 * membrane));
    colour = mix(colour, vec3(1.0, 0.9, 0.86), membrane * 0.08);
    colour = mix(colour, metal.rgb, metal.a);
    // Below its centre they are drawn again over the lower lip.
    colour = mix(colour, strandColour, strand.a * metal.a * step(0.52, top) * 0.8);
  }
  colour *= 1.0 + 0.03 * u_hover;
  colour += (hash(gl_FragCoord.xy + u_time) - 0.5) / 255.0;
  colour = mix(colour, 0.9 + 0.1 * (1.0 - exp(-(colour - 0.9) * 8.0)), step(0.9, colour));
  gl_FragColor = vec4(clamp(colour, 0.0, 1.0), 1.0);
}`;

  // ---- the Character dials' art --------------------------------------------

  const INK = '#f4dfc1';
  const PINK = '#dca9c3';

  function drawPitch(ctx, w, h, v, t) {
    for (let j = 0; j < 5; ++j) {
      ctx.beginPath();
      const offset = j === 0 ? -9 : 3 * j;
      for (let s = 0; s < 60; ++s) {
        const f = s / 59;
        const x = w * (0.16 + 0.68 * f);
        const y = h * 0.62 - f * (0.15 + 0.45 * v) * h + offset + 3 * Math.sin(9 * f + 0.35 * t + 0.4 * j);
        if (s === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      }
      ctx.strokeStyle = j % 2 ? PINK : INK;
      ctx.globalAlpha = j === 2 ? 1 : 0.45;
      ctx.lineWidth = j === 2 ? 2 : 1.2;
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }

  function drawTexture(ctx, w, h, v) {
    const spacing = Math.min(0.075 * w, 0.12 * h);
    const lit = Math.round(v * 54);
    for (let row = 0; row < 6; ++row) {
      for (let col = 0; col < 9; ++col) {
        const index = row * 9 + col;
        const on = index < lit;
        ctx.beginPath();
        ctx.arc(w / 2 + (col - 4) * spacing, h * 0.47 + (row - 2.5) * spacing, on ? 1.6 + 0.6 * v : 1.1, 0, Math.PI * 2);
        ctx.fillStyle = on && Math.floor((row + col) / 4) % 2 ? PINK : INK;
        ctx.globalAlpha = on ? 0.9 : 0.1;
        ctx.fill();
      }
    }
    ctx.globalAlpha = 1;
  }

  function drawMotion(ctx, w, h, v, t) {
    const span = 0.76 * w;
    for (let j = 0; j < 3; ++j) {
      ctx.beginPath();
      for (let s = 0; s < 90; ++s) {
        const f = s / 89;
        const x = (w - span) / 2 + f * span;
        const y = h * 0.47 + (j - 1) * 6 + (7 + 16 * v) * Math.sin(Math.PI * (2 + 3 * v) * f - t * (0.4 + v) + 0.6 * j);
        if (s === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      }
      ctx.strokeStyle = j === 1 ? INK : PINK;
      ctx.lineWidth = j === 1 ? 2.2 : 1.1;
      ctx.globalAlpha = j === 1 ? 1 : 0.55;
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }

  function drawSpace(ctx, w, h, v) {
    for (let j = 0; j < 6; ++j) {
      const r = 7 + j * (3 + 3 * v);
      ctx.beginPath();
      ctx.ellipse(w / 2, h * 0.47, r * 1.35, r * 0.75, 0, 0, Math.PI * 2);
      ctx.strokeStyle = j % 2 ? PINK : INK;
      ctx.globalAlpha = Math.max(0, 1 - 0.12 * j);
      ctx.lineWidth = 1.2;
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
    ctx.beginPath();
    ctx.arc(w / 2, h * 0.47, 3, 0, Math.PI * 2);
    ctx.fillStyle = INK;
    ctx.fill();
  }

  const MACRO_ART = { pitch: drawPitch, texture: drawTexture, motion: drawMotion, space: drawSpace };

  // One Character dial: its macro's drawing inside the dial circle, then the
  // track and value arcs. `value` is the dial's position 0..1, `time` seconds.
  function drawMacro(ctx, width, height, key, value, time) {
    const v = clamp(number(value, 0));
    const t = number(time, 0);
    const radius = Math.min(0.42 * width, 0.44 * height) - 6;
    const cx = width / 2;
    const cy = 0.47 * height;
    ctx.save();
    ctx.clearRect(0, 0, width, height);
    ctx.save();
    ctx.beginPath();
    ctx.arc(cx, cy, radius, 0, Math.PI * 2);
    ctx.clip();
    ctx.translate(cx, cy);
    ctx.scale(0.74, 0.74);
    ctx.translate(-cx, -cy);
    (MACRO_ART[key] || drawPitch)(ctx, width, height, v, t);
    ctx.restore();
    const start = (135 * Math.PI) / 180;
    const sweep = (270 * Math.PI) / 180;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.arc(cx, cy, radius, start, start + sweep);
    ctx.strokeStyle = 'rgba(244, 223, 193, 0.14)';
    ctx.lineWidth = 2;
    ctx.stroke();
    if (v > 0) {
      ctx.beginPath();
      ctx.arc(cx, cy, radius, start, start + sweep * v);
      ctx.strokeStyle = PINK;
      ctx.globalAlpha = 0.65;
      ctx.lineWidth = 2.4;
      ctx.stroke();
    }
    ctx.restore();
  }

  window.ZunorVisualMap = {
    palette: PALETTE.slice(),
    effectNames: EFFECTS.map(([name]) => name),
    derive,
    colorForLayer,
    uiColorForLayer: colorForLayer,
    fieldShader: { vertex: VERTEX, fragment: FRAGMENT }
  };
  window.PortalMacroArt = { draw: drawMacro };
})();
