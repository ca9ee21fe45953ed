// The effect response studies: a display-normalised model of one layer
// effect (or the shared space, the stereo image, the pulse) taken from the
// native parameter values, and its drawing on a study canvas. These are
// illustrations of what the controls do, not measurements of audio.
'use strict';

(function () {
  const KINDS = ['Ember', 'Distortion', 'Delay', 'Reverb', 'Chorus', 'Phaser', 'Width', 'Stereo', 'Space', 'Pulse', 'Resonator'];
  const FIELDS = { Ember: 'ember', Distortion: 'drive', Delay: 'delay', Reverb: 'space', Chorus: 'chorus', Phaser: 'phaser', Width: 'width', Pulse: 'pulse', Resonator: 'resonator' };
  const LANES = { Ember: 'Ember', Distortion: 'Drive', Delay: 'Delay', Reverb: 'Space', Chorus: 'Chorus', Phaser: 'Phaser', Width: 'Width', Pulse: 'Pulse', Resonator: 'Resonance' };
  const REVERB_STYLES = ['Legacy studio', 'Room', 'Chamber', 'Scoring hall', 'Grand hall', 'Cathedral', 'Plate'];
  const STRUCTURES = [['Harmonic', 1], ['Metal', 1.59], ['Glass', 1.37]];
  const PULSE_SHAPES = ['Sine', 'Triangle', 'Square'];
  const BUSES = { 'Close room': ['send1', 'room'], 'Large hall': ['send2', 'hall'], Echo: ['send3', 'echo'] };

  // The drag pairs: the first label moves horizontally, the second vertically.
  const interactions = {
    Ember: ['Amount', 'Follow curve'], Distortion: ['Amount', 'Follow curve'], Delay: ['ECHO TIME', 'REGENERATION'],
    Reverb: ['Decay', 'Size'], Chorus: ['CHORUS RATE', 'CHORUS DEPTH'], Phaser: ['PHASER RATE', 'PHASER FEEDBACK'],
    Stereo: ['Pan', 'Stereo width'], Width: ['Width amount', 'Follow curve'], Pulse: ['Depth', 'Width'], Resonator: ['Frequency', 'Decay']
  };

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const finite = (v, fallback = 0) => (Number.isFinite(Number(v)) ? Number(v) : fallback);
  const compressLevel = (dB) => clamp(10 ** (finite(dB) / 100), 0.12, 1.35);

  function supports(kind) { return KINDS.includes(kind); }

  // A lane as the graph shows it: points [x, y, shape, tension] with Linear,
  // Smooth, Bend and Hold segments; no points means the flat middle.
  function curveAt(points, x) {
    if (!Array.isArray(points) || points.length === 0) return 0.5;
    const list = points.filter(Array.isArray);
    if (list.length === 0) return 0.5;
    if (x <= list[0][0]) return finite(list[0][1], 0.5);
    for (let i = 0; i < list.length - 1; ++i) {
      const [x0, y0, shape, tension] = list[i];
      const [x1, y1] = list[i + 1];
      if (x > x1) continue;
      const t = x1 > x0 ? (x - x0) / (x1 - x0) : 1;
      let k = t;
      if (shape === 1) k = t * t * (3 - 2 * t);
      else if (shape === 2) k = t ** (2 ** (-2 * finite(tension)));
      else if (shape === 3) k = 0;
      return y0 + (y1 - y0) * k;
    }
    return finite(list[list.length - 1][1], 0.5);
  }

  // ---- models -----------------------------------------------------------------

  function baseModel(scene, kind) {
    const p = scene.prefix || '';
    const v = (field, fallback = 0) => scene.value(p + field, fallback);
    const field = FIELDS[kind];
    let amount = field ? v(`${field}.amount`) : 0;
    if (kind === 'Reverb' && v('spaceLink') >= 0.5) amount = scene.value(`${scene.wsPrefix}space`, amount);
    if (kind === 'Width' && v('widthLink') >= 0.5) amount = scene.value(`${scene.wsPrefix}width`, amount);
    if (kind === 'Space') amount = v('send2.amount');
    if (kind === 'Stereo') amount = 1;
    const follow = field ? v(kind === 'Resonator' ? 'resonator.depth' : `${field}.curve`) : 0;
    const lane = scene.lane ? scene.lane(LANES[kind] || (kind === 'Space' ? scene.group || 'Large hall' : 'Evolution')) : null;
    return { kind, amount, follow, curve: Array.isArray(lane) ? lane : [], left: field ? v(`${field}.left`) : 0, right: field ? v(`${field}.right`) : 0 };
  }

  function model(scene) {
    const kind = scene.kind;
    const m = baseModel(scene, kind);
    const p = scene.prefix || '';
    const v = (field, fallback = 0) => scene.value(p + field, fallback);
    const w = (field, fallback = 0) => scene.value(scene.wsPrefix + field, fallback);
    switch (kind) {
      case 'Delay': {
        const b = 0.25 + 0.28 * m.amount;
        const trim = v('delayRegen');
        Object.assign(m, { time: v('delayTimeMs', 250) / 1000, offset: v('delaySpread'), feedback: trim < 0 ? b * (1 + trim) : b + trim * (0.65 - b),
          tone: v('delayToneHz', 6000), duck: v('delayDuck') });
        break;
      }
      case 'Chorus': Object.assign(m, { rate: v('chorusRate', 0.5), depth: v('chorusDepthMs', 3) / 10 }); break;
      case 'Phaser': Object.assign(m, { rate: v('phaserRate', 0.5), feedback: v('phaserFeedback') }); break;
      case 'Reverb':
        Object.assign(m, { size: v('size', 1), decay: v('decay', 2), predelay: v('predelay') / 1000, damping: v('damping'), lowcut: v('lowcut', 20),
          diffusion: v('diffusion'), early: v('early'), style: REVERB_STYLES[clamp(Math.round(finite(scene.layer && scene.layer.reverbStyle)), 0, 6)] });
        break;
      case 'Resonator': {
        const [structure, ratio] = STRUCTURES[clamp(Math.round(v('resonator.mode')), 0, 2)];
        Object.assign(m, { frequency: v('resonator.frequency', 220), decay: v('resonator.decay', 1), tilt: -12 * v('resonator.damping'),
          spread: v('resonator.spread'), structure, ratio });
        break;
      }
      case 'Space': {
        const bus = BUSES[scene.group] ? scene.group : 'Large hall';
        const [send, core] = BUSES[bus];
        const room = core === 'echo' ? 'hall' : core;
        Object.assign(m, { bus, sendAmount: v(`${send}.amount`), follow: v(`${send}.depth`), left: v(`${send}.left`), right: v(`${send}.right`),
          enabled: w('spatial.on') >= 0.5 && w(`spatial.${core}.on`) >= 0.5, size: w(`spatial.${room}.size`, 0.5), decay: w(`spatial.${room}.decay`, 2),
          predelay: w(`spatial.${room}.predelay`), echoTime: w('spatial.echo.time', 300) });
        break;
      }
      case 'Stereo':
        Object.assign(m, { on: w('stereo.on') >= 0.5, centreHz: w('stereo.centerHz', 120), midBody: w('stereo.midBody'), midAir: w('stereo.midAir'),
          sideBody: w('stereo.sideBody'), sideAir: w('stereo.sideAir'), sideGain: w('stereo.sideGain'), pan: v('pan'), width: v('width.amount', 1) });
        break;
      case 'Width': Object.assign(m, { pan: v('pan'), width: m.amount }); break;
      case 'Pulse': {
        const section = scene.sectionPrefix || '';
        const length = clamp(Math.round(scene.value(`${section}patternLength`, 8)), 1, 16);
        const steps = [];
        for (let i = 1; i <= length; ++i) steps.push(clamp(Math.round(scene.value(`${section}step${i}.mode`, 0)), 0, 2));
        const sync = v('pulseSync') >= 0.5;
        Object.assign(m, { width: v('pulseWidth', 0.5), phase: v('pulsePhase'), swing: scene.value(`${section}patternSwing`), sync,
          patternOn: scene.value(`${section}patternOn`) >= 0.5, length, steps, shape: PULSE_SHAPES[clamp(Math.round(v('pulseShape')), 0, 2)],
          start: sync ? v('pulseStartBeats', 1) : v('pulseStart', 2), end: sync ? v('pulseEndBeats', 0.25) : v('pulseEnd', 8),
          tempo: finite(scene.tempo, 120), sweep: v('pulseEvolve') });
        break;
      }
      default: break;
    }
    return m;
  }

  // ---- drawing -----------------------------------------------------------------

  function frame(ctx, width, height, m, detail, captions, colors) {
    const narrow = width < 350;
    const bypassed = !(m.amount > 0);
    ctx.globalAlpha = bypassed ? 0.3 : 1;
    ctx.font = `600 ${narrow ? 10 : 11}px Manrope, system-ui, sans-serif`;
    ctx.fillStyle = colors.text;
    ctx.textBaseline = 'top';
    ctx.textAlign = 'left';
    ctx.fillText(bypassed ? 'BYPASSED' : narrow ? 'RESPONSE' : 'RESPONSE STUDY', 12, 10);
    ctx.textAlign = 'right';
    ctx.fillText('NORMALIZED', width - 12, 10);
    ctx.textAlign = 'left';
    ctx.font = `${narrow ? 10 : 11}px Manrope, system-ui, sans-serif`;
    ctx.fillStyle = colors.muted;
    if (detail) ctx.fillText(detail, 12, 26);
    ctx.textBaseline = 'bottom';
    if (captions[0]) ctx.fillText(captions[0], 12, height - 8);
    ctx.textAlign = 'right';
    if (captions[1]) ctx.fillText(captions[1], width - 12, height - 8);
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    return { x: 16, y: 46, w: width - 32, h: height - 76 };
  }

  // The follow curve scales the effect along the time axis.
  const followScale = (m, t) => 1 - m.follow + m.follow * (0.78 + 0.22 * curveAt(m.curve, t));

  function stroke(ctx, color, widthPx, points) {
    ctx.strokeStyle = color;
    ctx.lineWidth = widthPx;
    ctx.beginPath();
    points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.stroke();
  }

  const channels = (m, colors) => [[colors.accent, compressLevel(m.left), 0], [colors.secondary, compressLevel(m.right), 1]];

  const DRAW = {
    Distortion(ctx, box, m, time, colors) {
      const d = 1 + 14 * m.amount * followScale(m, (time % 8) / 8);
      for (const [color, level, ch] of channels(m, colors)) {
        const pts = [];
        for (let i = 0; i <= 120; ++i) {
          const x = -1 + (2 * i) / 120;
          const y = (Math.tanh(x * d) / Math.tanh(d)) * level * (ch ? 0.96 : 1);
          pts.push([box.x + ((x + 1) / 2) * box.w, box.y + box.h / 2 - y * box.h * 0.4]);
        }
        stroke(ctx, color, 2, pts);
      }
      return [`Soft clip · drive ×${(1 + 14 * m.amount).toFixed(1)}`, ['−1  INPUT', '+1  INPUT']];
    },
    Ember(ctx, box, m, time, colors) {
      const drive = m.amount * followScale(m, (time % 8) / 8);
      for (const [color, level, ch] of channels(m, colors)) {
        const pts = [];
        for (let i = 0; i <= 200; ++i) {
          const t = i / 200;
          const s = Math.sin(t * Math.PI * 8 + time * 1.5 + ch * 0.4);
          const y = Math.tanh(s * (1 + 6 * drive)) / Math.tanh(1 + 6 * drive) * (0.4 + 0.6 * t);
          pts.push([box.x + t * box.w, box.y + box.h * 0.35 - y * level * box.h * 0.28]);
        }
        stroke(ctx, color, ch ? 1.2 : 2, pts);
      }
      const barW = box.w / 16;
      for (let n = 1; n <= 16; ++n) {
        const weight = n === 1 ? 1 : (drive * (n % 2 ? 1 : 0.6)) / n ** 0.7;
        const hBar = clamp(weight, 0, 1) * box.h * 0.32;
        ctx.fillStyle = n % 2 ? colors.accent : colors.secondary;
        ctx.fillRect(box.x + (n - 1) * barW + 2, box.y + box.h - hBar, barW - 4, hBar);
      }
      return ['Saturation · harmonic growth', ['FUNDAMENTAL', '16TH HARMONIC']];
    },
    Delay(ctx, box, m, time, colors) {
      const span = Math.max(1.8, Math.min(4, 0.4 * (m.length || 8)));
      for (const [color, level, ch] of channels(m, colors)) {
        const spacing = Math.max(0.02, m.time) * (ch ? 1 + m.offset : 1);
        const baseY = box.y + (ch ? box.h : box.h / 2);
        for (let i = 0; i < 28; ++i) {
          const at = i * spacing;
          if (at > span) break;
          const height = m.feedback ** i * m.amount * (1 - 0.5 * m.duck * (i === 0 ? 0 : 1)) * level * followScale(m, at / span);
          const x = box.x + (at / span) * box.w;
          ctx.fillStyle = color;
          ctx.fillRect(x, baseY - height * box.h * 0.45, 3, height * box.h * 0.45);
        }
      }
      return [`${Math.round(m.time * 1000)} ms · ${Math.round(m.feedback * 100)}% feedback`, ['L / R  ·  0 s', `${span.toFixed(1)} s`]];
    },
    Chorus(ctx, box, m, time, colors) {
      for (const [color, level, ch] of channels(m, colors)) {
        for (let voice = 0; voice < 4; ++voice) {
          const pts = [];
          for (let i = 0; i <= 100; ++i) {
            const t = i / 100;
            const drift = Math.sin(time * m.rate * 2 * Math.PI + voice * 1.7 + ch + t * 3) * m.depth * m.amount * followScale(m, t);
            pts.push([box.x + t * box.w, box.y + box.h * (0.3 + 0.4 * ch) + (voice - 1.5) * 6 * level + drift * box.h * 0.12]);
          }
          ctx.globalAlpha *= 0.9;
          stroke(ctx, color, 1.3, pts);
        }
      }
      return [`${m.rate.toFixed(2)} Hz · ${(m.depth * 10).toFixed(1)} ms`, ['L / R VOICES', 'MODULATION']];
    },
    Phaser(ctx, box, m, time, colors) {
      for (const [color, level, ch] of channels(m, colors)) {
        const pts = [];
        const sweep = 0.5 + 0.4 * Math.sin(time * m.rate * 2 * Math.PI + ch * Math.PI / 2);
        for (let i = 0; i <= 160; ++i) {
          const f = i / 160;
          let gain = 1;
          for (let n = 1; n <= 4; ++n) {
            const centre = sweep * n / 2.5;
            gain *= 1 - m.amount * (0.5 + 0.5 * m.feedback) * Math.exp(-(((f - centre) * 18) ** 2));
          }
          pts.push([box.x + f * box.w, box.y + box.h * (1 - 0.85 * gain * level / 1.35) - ch * 4]);
        }
        stroke(ctx, color, 1.8, pts);
      }
      return [`${m.rate.toFixed(2)} Hz · ${Math.round(m.feedback * 100)}% feedback`, ['LOW', 'HIGH · NOTCH RESPONSE']];
    },
    Reverb(ctx, box, m, time, colors) {
      const toX = (s) => box.x + (s / 8) * box.w;
      for (const [color, level, ch] of channels(m, colors)) {
        for (let band = 0; band < 5; ++band) {
          const decay = Math.max(0.1, m.decay * (1 - m.damping * band / 6));
          const pts = [];
          for (let i = 0; i <= 120; ++i) {
            const s = m.predelay + (i / 120) * (8 - m.predelay);
            const e = Math.exp((-6.9 * (s - m.predelay)) / decay) * m.amount * level * (1 - band * 0.12) * followScale(m, s / 8);
            pts.push([toX(s), box.y + box.h - e * box.h * 0.8 - ch * 3]);
          }
          ctx.globalAlpha = (m.amount > 0 ? 1 : 0.3) * (0.35 + 0.13 * (5 - band));
          stroke(ctx, color, 1.2, pts);
        }
      }
      ctx.globalAlpha = m.amount > 0 ? 1 : 0.3;
      for (let i = 0; i < 10; ++i) {
        const s = m.predelay + (i + 1) * 0.012 * (0.5 + m.size);
        ctx.fillStyle = colors.accent;
        ctx.fillRect(toX(s), box.y + box.h * (0.2 + 0.05 * i), 2, box.h * 0.8 * m.early * (1 - i / 12));
      }
      return [`${m.style} · ${m.decay.toFixed(1)} s decay`, [`${Math.round(m.predelay * 1000)} ms PRE-DELAY`, '0–8 s · L / R']];
    },
    Stereo(ctx, box, m, time, colors) {
      const width = clamp(finite(m.width, 1), 0, 1.5);
      const cx = box.x + box.w / 2 + clamp(m.pan, -1, 1) * box.w * 0.25;
      const cy = box.y + box.h / 2;
      const r = Math.min(box.w, box.h) * 0.3;
      for (const [color, level, ch] of channels(m, colors)) {
        const side = ch ? 1 : -1;
        ctx.strokeStyle = color;
        ctx.lineWidth = 2;
        ctx.beginPath();
        const rx = Math.min(r * (0.4 + 0.6 * width) * level, box.w / 4);
        ctx.ellipse(cx + side * rx * 0.6, cy, rx, Math.min(r * level, box.h / 2 - 4), 0, 0, Math.PI * 2);
        ctx.stroke();
      }
      const detail = m.kind === 'Width' ? `Stereo spread · ${Math.round(m.amount * 100)}%` : `Stereo image · ${Math.round(width * 100)}% width`;
      return [detail, [`L ${finite(m.left).toFixed(1)} dB`, `R ${finite(m.right).toFixed(1)} dB`]];
    },
    Resonator(ctx, box, m, time, colors) {
      const toX = (hz) => box.x + (Math.log10(clamp(hz, 20, 20000)) - Math.log10(20)) / 3 * box.w;
      for (const [color, level, ch] of channels(m, colors)) {
        for (let n = 1; n <= 18; ++n) {
          const hz = m.frequency * n ** m.ratio * (1 + (ch ? 1 : -1) * m.spread * 0.01 * n);
          if (hz > 20000) break;
          const height = m.amount * level * 10 ** ((m.tilt * Math.log2(n)) / 20) * clamp(m.decay / 3, 0.2, 1) * followScale(m, n / 18);
          ctx.fillStyle = color;
          ctx.fillRect(toX(hz) + ch * 2, box.y + box.h - height * box.h * 0.6, 2, height * box.h * 0.6);
        }
      }
      const pts = [];
      for (let i = 0; i <= 80; ++i) {
        const t = i / 80;
        pts.push([box.x + t * box.w, box.y + 10 + Math.sin(t * Math.PI * 6 * m.ratio + time * 4) * 4 * m.amount * Math.exp(-time % m.decay)]);
      }
      stroke(ctx, colors.muted, 1, pts);
      return [`${m.structure} · ${Math.round(m.frequency)} Hz · ${m.decay.toFixed(2)} s`, ['20 Hz', '20 kHz · MODAL RESPONSE']];
    },
    Space(ctx, box, m, time, colors) {
      const cx = box.x + box.w / 2;
      const cy = box.y + box.h / 2;
      const room = Math.min(box.w, box.h) * (0.3 + 0.15 * clamp(m.size, 0, 1));
      ctx.strokeStyle = colors.muted;
      ctx.lineWidth = 1;
      ctx.strokeRect(cx - room, cy - room * 0.7, room * 2, room * 1.4);
      if (!m.enabled) ctx.globalAlpha *= 0.5;
      for (const [color, level, ch] of channels(m, colors)) {
        for (let ring = 0; ring < 5; ++ring) {
          const phase = ((time / Math.max(0.2, m.decay)) + ring / 5) % 1;
          ctx.strokeStyle = color;
          ctx.globalAlpha = (m.amount > 0 ? 1 : 0.3) * (1 - phase) * m.sendAmount * level;
          ctx.beginPath();
          ctx.arc(cx + (ch ? 6 : -6), cy, room * phase, 0, Math.PI * 2);
          ctx.stroke();
        }
      }
      ctx.globalAlpha = m.amount > 0 ? 1 : 0.3;
      return [`${m.bus} · ${m.decay.toFixed(1)} s`, [`${Math.round(m.predelay)} ms PRE-DELAY`, `${Math.round(m.echoTime)} ms ECHO`]];
    },
    Pulse(ctx, box, m, time, colors) {
      const steps = m.steps.length ? m.steps : [0];
      const stepW = box.w / steps.length;
      for (const [color, level, ch] of channels(m, colors)) {
        const baseY = box.y + (ch ? box.h : box.h / 2) - 4;
        const pts = [];
        steps.forEach((mode, i) => {
          const swing = i % 2 ? m.swing * stepW * 0.5 : 0;
          const phase = ch ? m.phase * stepW : 0;
          for (let k = 0; k <= 12; ++k) {
            const t = k / 12;
            let env = 0;
            if (mode !== 1) {
              const within = t < m.width || mode === 2 ? 1 : 0;
              env = m.shape === 'Square' ? within : m.shape === 'Triangle' ? within * (1 - Math.abs(2 * t / Math.max(0.05, m.width) - 1)) : within * Math.sin(Math.PI * Math.min(1, t / Math.max(0.05, m.width)));
            }
            pts.push([box.x + i * stepW + swing + phase + t * stepW, baseY - clamp(env, 0, 1) * m.amount * level * box.h * 0.4]);
          }
        });
        stroke(ctx, color, 1.6, pts);
      }
      const head = box.x + (((time * m.tempo) / 60 / 4) % 1) * box.w;
      stroke(ctx, colors.text, 1, [[head, box.y], [head, box.y + box.h]]);
      const unit = m.sync ? ' beats' : ' Hz';
      return [`${m.shape} · ${finite(m.start).toFixed(2)}${unit} → ${finite(m.end).toFixed(2)}${unit}`, ['L / R ENVELOPE', `${steps.length} STEPS`]];
    },
    Width(ctx, box, m, time, colors) { return DRAW.Stereo(ctx, box, m, time, colors); }
  };

  function draw(scene, ctx, width, height, time, accent, muted) {
    const m = scene.model || model(scene);
    const colors = { accent: accent || '#e8a478', secondary: scene.secondary || '#85bed0', muted: muted || '#8b97a8', text: scene.text || '#e6ebf2' };
    const fn = DRAW[m.kind];
    if (!fn) return m;
    // Draw once to learn the texts, then frame and plot.
    ctx.save();
    const box = frame(ctx, width, height, m, '', ['', ''], colors);
    const [detail, captions] = fn(ctx, box, m, time, colors);
    ctx.restore();
    ctx.save();
    frame(ctx, width, height, m, detail, captions, colors);
    ctx.restore();
    m.detail = detail;
    m.captions = captions;
    return m;
  }

  window.EffectWindows = { supports, model, draw, interactions, curveAt, kinds: KINDS.slice() };
})();
