// Draws the pages' short looping videos on a canvas in Chromium and records
// them as WebM into public/media/, each with a PNG poster beside it: a frame
// from the middle of the clip, shown wherever the video cannot play. Run by
// hand when a video changes (with --posters only the posters are written):
//   node scripts/make-videos.mjs [--posters]
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const OUT = fileURLToPath(new URL('../public/media/', import.meta.url));
const VIDEOS = {
  'onboarding/click.webm': 'click',
  'onboarding/feed.webm': 'feed',
  'onboarding/visitors.webm': 'visitors',
  'notes/wind-waves.webm': 'waves',
};

// Runs in the page: one clip of `seconds`, drawn frame by frame, and its
// poster (the frame at `POSTER_AT` of the clip: the koi gathered at the click).
async function record({ kind, seconds, posterOnly }) {
  const POSTER_AT = 0.55;
  const width = 320;
  const height = 200;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.append(canvas);
  const g = canvas.getContext('2d');
  const koi = [
    [60, 50, 0.3],
    [250, 60, 2.5],
    [90, 150, 5.5],
    [230, 150, 3.9],
    [160, 40, 1.4],
  ];
  const pads = [
    [30, 30, 16],
    [290, 170, 20],
    [280, 30, 14],
    [40, 170, 18],
  ];
  const centre = [160, 100];
  const ease = (x) => 0.5 - 0.5 * Math.cos(Math.PI * Math.min(1, Math.max(0, x)));
  function pond(t) {
    const water = g.createLinearGradient(0, 0, 0, height);
    water.addColorStop(0, '#4e9aa6');
    water.addColorStop(1, '#1f5563');
    g.fillStyle = water;
    g.fillRect(0, 0, width, height);
    if (kind === 'waves') {
      for (let i = 0; i < 14; i += 1) {
        g.strokeStyle = `rgba(255,255,255,${0.08 + 0.05 * Math.sin(i)})`;
        g.lineWidth = 3;
        g.beginPath();
        for (let x = 0; x <= width; x += 8) {
          const y = i * 16 - 20 + 6 * Math.sin(x / 30 + t * 2 + i) + ((t * 14) % 16);
          if (x === 0) g.moveTo(x, y);
          else g.lineTo(x, y);
        }
        g.stroke();
      }
    }
    g.fillStyle = '#4f8f3a';
    for (const [x, y, r] of pads) {
      g.beginPath();
      g.arc(x, y, r, 0.3, Math.PI * 2 - 0.3);
      g.lineTo(x, y);
      g.fill();
    }
  }
  function fish(x, y, angle, t) {
    g.save();
    g.translate(x, y);
    g.rotate(angle);
    const wag = 0.35 * Math.sin(t * 9);
    g.fillStyle = '#f4f1ea';
    g.beginPath();
    g.ellipse(0, 0, 14, 5, 0, 0, Math.PI * 2);
    g.fill();
    g.beginPath();
    g.moveTo(-13, 0);
    g.lineTo(-21, -5 + wag * 6);
    g.lineTo(-21, 5 + wag * 6);
    g.fill();
    g.fillStyle = '#e8572b';
    g.beginPath();
    g.ellipse(3, -1, 5, 2.6, 0, 0, Math.PI * 2);
    g.fill();
    g.restore();
  }
  function pointer(x, y, down) {
    g.save();
    g.translate(x, y);
    g.scale(down ? 0.9 : 1, down ? 0.9 : 1);
    g.fillStyle = '#fff';
    g.strokeStyle = '#222';
    g.beginPath();
    g.moveTo(0, 0);
    g.lineTo(0, 16);
    g.lineTo(4, 12);
    g.lineTo(7, 19);
    g.lineTo(10, 18);
    g.lineTo(7, 11);
    g.lineTo(12, 11);
    g.closePath();
    g.fill();
    g.stroke();
    g.restore();
  }
  function frame(t) {
    pond(t);
    const p = t / seconds;
    const gather = kind === 'click' || kind === 'feed' ? ease((p - 0.25) / 0.5) : 0;
    koi.forEach(([x, y, a], i) => {
      const driftX = x + 10 * Math.sin(t * 0.8 + i);
      const driftY = y + 6 * Math.cos(t * 0.7 + i);
      const ring = [centre[0] + 22 * Math.cos(i * 1.3 + t), centre[1] + 16 * Math.sin(i * 1.3 + t)];
      let fx = driftX + (ring[0] - driftX) * gather;
      let fy = driftY + (ring[1] - driftY) * gather;
      let angle = a + 0.3 * Math.sin(t + i);
      if (gather > 0.02) angle = Math.atan2(ring[1] - driftY, ring[0] - driftX);
      if (kind === 'visitors') {
        const lead = [((t * 40 + 60) % (width + 80)) - 40, 100 + 20 * Math.sin(t)];
        fx = lead[0] - 24 * (i + 1);
        fy = lead[1] + 14 * Math.sin(i * 2 + t * 2);
        angle = 0;
      }
      fish(fx, fy, angle, t + i);
    });
    if (kind === 'click' || kind === 'feed') {
      const down = p > 0.18 && p < 0.24;
      if (p > 0.18) {
        const age = (p - 0.18) * seconds;
        for (let r = 0; r < 3; r += 1) {
          const radius = age * 30 - r * 10;
          if (radius > 0 && radius < 80) {
            g.strokeStyle = `rgba(255,255,255,${0.7 * (1 - radius / 80)})`;
            g.lineWidth = 1.5;
            g.beginPath();
            g.ellipse(centre[0], centre[1], radius, radius * 0.7, 0, 0, Math.PI * 2);
            g.stroke();
          }
        }
      }
      if (kind === 'feed' && p > 0.2) {
        g.fillStyle = '#c9863b';
        for (let i = 0; i < 7; i += 1) {
          g.beginPath();
          g.arc(centre[0] + 12 * Math.cos(i * 2.4), centre[1] + 9 * Math.sin(i * 2.4), 2, 0, Math.PI * 2);
          g.fill();
        }
      }
      pointer(centre[0] + 8 + 60 * (1 - ease(p / 0.18)), centre[1] + 6 + 40 * (1 - ease(p / 0.18)), down);
      if (kind === 'feed' && p > 0.1 && p < 0.3) {
        g.fillStyle = '#fff';
        g.fillRect(centre[0] + 24, centre[1] - 20, 26, 16);
        g.fillStyle = '#1d1d1f';
        g.font = '11px sans-serif';
        g.fillText('Alt', centre[0] + 28, centre[1] - 8);
      }
    }
    if (kind === 'visitors') {
      const x = ((t * 40 + 60) % (width + 80)) - 40;
      const y = 100 + 20 * Math.sin(t);
      g.fillStyle = '#f5f5f5';
      g.beginPath();
      g.ellipse(x, y, 16, 8, 0, 0, Math.PI * 2);
      g.fill();
      g.beginPath();
      g.arc(x + 14, y - 8, 5, 0, Math.PI * 2);
      g.fill();
      g.fillStyle = '#f2a33b';
      g.beginPath();
      g.moveTo(x + 18, y - 9);
      g.lineTo(x + 25, y - 7);
      g.lineTo(x + 18, y - 5);
      g.fill();
      g.fillStyle = '#e8433b';
      g.beginPath();
      g.arc(250 + 6 * Math.sin(t), 50, 8, 0, Math.PI * 2);
      g.fill();
    }
  }
  frame(seconds * POSTER_AT);
  const poster = canvas.toDataURL('image/png').split(',')[1];
  if (posterOnly) return { video: null, poster };
  const stream = canvas.captureStream(30);
  const recorder = new MediaRecorder(stream, { mimeType: 'video/webm;codecs=vp8', videoBitsPerSecond: 250000 });
  const chunks = [];
  recorder.ondataavailable = (event) => chunks.push(event.data);
  const stopped = new Promise((resolve) => (recorder.onstop = resolve));
  const start = performance.now();
  frame(0);
  recorder.start();
  await new Promise((resolve) => {
    const step = () => {
      const t = (performance.now() - start) / 1000;
      if (t >= seconds) return resolve();
      frame(t);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  recorder.stop();
  await stopped;
  const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return { video: btoa(text), poster };
}

const browser = await chromium.launch({
  executablePath: process.env.QUOREL_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless=new', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
const page = await browser.newPage();
const posterOnly = process.argv.includes('--posters');
for (const [file, kind] of Object.entries(VIDEOS)) {
  const { video, poster } = await page.evaluate(record, { kind, seconds: 4, posterOnly });
  if (video) writeFileSync(`${OUT}${file}`, Buffer.from(video, 'base64'));
  writeFileSync(`${OUT}${file.replace(/\.webm$/, '.png')}`, Buffer.from(poster, 'base64'));
  console.log(file);
}
await browser.close();
