// Browser test of the viewer page: headless Chromium (Debian's) driven by playwright-core against
// the stand-in service on loopback, with panoramas coloured by cube face (viewer_page_fixture).
//   node viewer_page.test.mjs FIXTURE_EXECUTABLE WORK_DIR [--bench]
// Exits 0 when every check passes; prints each check. With --bench it prints the page's time to
// its first complete frame instead (several runs) and checks nothing else.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const [fixture, workDir, mode] = process.argv.slice(2);
const COLOURS = {
  red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255], yellow: [255, 255, 0],
  cyan: [0, 255, 255], magenta: [255, 0, 255], black: [0, 0, 0],
};
const WIDTH = 800, HEIGHT = 600;
let failures = 0;

function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}

function nearest(rgb) {
  let best = null, bestD = Infinity;
  for (const [name, c] of Object.entries(COLOURS)) {
    const d = Math.hypot(rgb[0] - c[0], rgb[1] - c[1], rgb[2] - c[2]);
    if (d < bestD) { best = name; bestD = d; }
  }
  return best;
}

async function startFixture() {
  const dataDir = mkdtempSync(path.join(workDir || tmpdir(), 'viewer-page-'));
  const child = spawn(fixture, [dataDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`fixture exited with ${code}`)));
    child.once('error', reject);
  });
  return { info: JSON.parse(line), stop: () => { child.stdin.end(); }, dataDir, child };
}

async function openViewer(browser, url) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true,
                                             viewport: { width: WIDTH, height: HEIGHT } });
  const page = await context.newPage();
  // Generous: the service runs under the sanitizers on a shared machine.
  page.setDefaultTimeout(90000);
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(url);
  await page.waitForFunction(() => window.kelvoraViewer &&
      (window.kelvoraViewer.firstFrameMs !== null || window.kelvoraViewer.errors.length > 0));
  return { context, page, problems, requests };
}

const view = (page) => page.evaluate(() => ({ ...window.kelvoraViewer.view }));
const settle = (page) => page.waitForFunction(() => {
  const c = window.kelvoraViewer.controls;
  return c.velocity.yaw === 0 && c.velocity.pitch === 0 && !window.kelvoraViewer.frameRequested;
});
async function colourAt(page, points) {
  await settle(page);
  const rgb = await page.evaluate((p) => window.kelvoraViewer.samplePixels(p), points);
  return rgb.map(nearest);
}
async function press(page, key, times) {
  for (let i = 0; i < times; ++i) await page.keyboard.press(key);
}

async function testCube(browser, base, handle) {
  const docUrl = `/image/${handle}/krpano.xml`;
  const { context, page, problems, requests } =
    await openViewer(browser, `${base}viewer/krpano.html?xml=${docUrl}`);
  const errors = await page.evaluate(() => window.kelvoraViewer.errors);
  check(errors.length === 0, `cube: the page loads the document (${errors.join('; ')})`);
  check((await colourAt(page, [[400, 300]]))[0] === 'red', 'cube: looks at the front face (red)');

  const tiles = () => requests.filter((u) => u.includes('/tiles/'));
  const coarse = tiles().filter((u) => /\/tiles\/\w+\/1\//.test(u));
  check(coarse.length === 6 && tiles().length === 6,
        `cube: only the coarse level's tiles at the start (${tiles().length} tiles)`);

  await press(page, 'ArrowRight', 18);  // 90 degrees
  check((await colourAt(page, [[400, 300]]))[0] === 'green', 'cube: right arrow turns to the right face (green)');
  await press(page, 'ArrowLeft', 36);
  check((await colourAt(page, [[400, 300]]))[0] === 'yellow', 'cube: left arrows turn to the left face (yellow)');
  await press(page, 'ArrowRight', 18);
  await press(page, 'ArrowUp', 18);
  check((await colourAt(page, [[400, 300]]))[0] === 'cyan', 'cube: up arrows look up (cyan)');
  await press(page, 'ArrowDown', 36);
  check((await colourAt(page, [[400, 300]]))[0] === 'magenta', 'cube: down arrows look down (magenta)');
  await press(page, 'ArrowUp', 18);

  // A drag to the left turns the view to the right (300 pixels at 100 degrees on 600: 50
  // degrees), and the flick at its end keeps it turning a little after the release.
  const before = await view(page);
  await page.mouse.move(600, 300);
  await page.mouse.down();
  for (let x = 600; x >= 300; x -= 30) await page.mouse.move(x, 300);
  await page.mouse.up();
  await settle(page);
  const turned = (await view(page)).yaw - before.yaw;
  check(turned >= 50 - 1e-6, `cube: dragging left turns right (${turned.toFixed(1)} degrees)`);
  check(turned > 51, `cube: the flick goes on after release (${(turned - 50).toFixed(1)} degrees more)`);

  // Zoom stops at the document's limits; the finer level loads only when zoomed in.
  for (let i = 0; i < 40; ++i) await page.mouse.wheel(0, 300);
  await settle(page);
  check(Math.abs((await view(page)).fov - 150) < 1e-6, `cube: zooming out stops at 150 degrees`);
  check(tiles().every((u) => !/\/tiles\/\w+\/0\//.test(u)), 'cube: no fine tiles while zoomed out');
  for (let i = 0; i < 40; ++i) await page.mouse.wheel(0, -300);
  await settle(page);
  check(Math.abs((await view(page)).fov - 50) < 1e-6, `cube: zooming in stops at 50 degrees`);
  await page.waitForFunction(() => window.kelvoraViewer.content.isComplete());
  const fine = tiles().filter((u) => /\/tiles\/\w+\/0\//.test(u));
  check(fine.length > 0 && fine.length < 24, `cube: zoomed in, only fine tiles in view load (${fine.length} of 24)`);
  check(problems.length === 0, `cube: no console errors (${problems.join('; ')})`);
  await page.screenshot({ path: path.join(workDir, 'viewer-cube.png') });
  await context.close();
}

async function testPartial(browser, base, handle) {
  const { context, page, problems } =
    await openViewer(browser, `${base}viewer/krpano.html?xml=/image/${handle}/krpano.xml`);
  const grid = [];
  for (let i = 0; i < 9; ++i) for (let j = 0; j < 7; ++j) grid.push([20 + i * 95, 15 + j * 95]);
  const moves = [
    ['start', async () => {}],
    ['zoomed out', async () => { for (let i = 0; i < 30; ++i) await page.mouse.wheel(0, 300); }],
    ['far right', async () => press(page, 'ArrowRight', 40)],
    ['far right and up', async () => press(page, 'ArrowUp', 30)],
    ['far left and down', async () => { await press(page, 'ArrowLeft', 80); await press(page, 'ArrowDown', 60); }],
    ['flicked left', async () => {
      await page.mouse.move(200, 300); await page.mouse.down();
      for (let x = 200; x <= 700; x += 50) await page.mouse.move(x, 300);
      await page.mouse.up();
    }],
  ];
  for (const [name, move] of moves) {
    await move();
    const colours = await colourAt(page, grid);
    const empty = colours.filter((c) => c === 'black').length;
    const v = await view(page);
    check(empty === 0, `partial: no empty area shows (${name}: yaw ${v.yaw.toFixed(1)}, pitch ${v.pitch.toFixed(1)}, fov ${v.fov.toFixed(1)}; ${empty} empty samples)`);
  }
  check(problems.length === 0, `partial: no console errors (${problems.join('; ')})`);
  await page.screenshot({ path: path.join(workDir, 'viewer-partial.png') });
  await context.close();
}

async function testPages(browser, base, info) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true,
                                             viewport: { width: 1100, height: 900 } });
  const page = await context.newPage();
  page.setDefaultTimeout(90000);
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${base}image/${info.cube}`);
  const frame = page.frameLocator('iframe.viewer');
  await page.waitForFunction(() => {
    const f = document.querySelector('iframe.viewer');
    const v = f && f.contentWindow && f.contentWindow.kelvoraViewer;
    return v && (v.firstFrameMs !== null || v.errors.length > 0);
  });
  check(await frame.locator('canvas').count() === 1, 'image page: embeds the viewer');
  check((await page.title()).startsWith('Coloured cube'), 'image page: titled by the panorama');
  await page.screenshot({ path: path.join(workDir, 'image-page.png') });

  const photo = await openViewer(browser, `${base}viewer/krpano.html?image=${info.preview}`);
  const colours = await colourAt(photo.page, [[400, 300]]);
  check(colours[0] === 'red', 'photo sphere: a JPEG with photo-sphere metadata opens looking ahead (red)');
  await press(photo.page, 'ArrowRight', 40);
  const edge = await colourAt(photo.page, [[790, 300], [400, 300]]);
  check(!edge.includes('black'), `photo sphere: its limits hold at the right edge (${edge})`);
  check(photo.problems.length === 0 && problems.length === 0,
        `pages: no console errors (${photo.problems.concat(problems).join('; ')})`);
  await photo.page.screenshot({ path: path.join(workDir, 'viewer-photosphere.png') });
  await photo.context.close();
  await context.close();
}

// Centre (x) of the magenta run nearest to `around` on a row of samples, or null.
const magenta = ([r, g, b]) => r > 140 && b > 140 && g < 110;
function magentaCentre(samples, xs, around, reach) {
  let sum = 0, n = 0;
  samples.forEach((rgb, i) => {
    if (Math.abs(xs[i] - around) <= reach && magenta(rgb)) { sum += xs[i]; n += 1; }
  });
  return n > 0 ? sum / n : null;
}

// The capture engine's export in the page: vertical lines of the scene stay straight (and
// upright when looking level), and the ring at a known pitch shows at that pitch, which holds
// only when the exported rows and their photo-sphere fields agree.
async function testStitched(browser, base, info) {
  const { context, page, problems } =
    await openViewer(browser, `${base}viewer/krpano.html?image=${info.stitched}`);
  const errors = await page.evaluate(() => window.kelvoraViewer.errors);
  check(errors.length === 0, `stitched: the page opens the engine's export (${errors.join('; ')})`);
  const focal = (fov) => HEIGHT / 2 / Math.tan((fov / 2) * Math.PI / 180);
  // The view asked for, checked against the one the page's limits allowed.
  const setView = async (v) => {
    await page.evaluate((view) => window.kelvoraViewer.setView(view), v);
    await settle(page);
    const got = await view(page);
    check(Math.abs(got.pitch - v.pitch) < 1e-6 && Math.abs(got.fov - v.fov) < 1e-6,
          `stitched: the view pitch ${v.pitch}, fov ${v.fov} is allowed`);
  };
  const FOV = 30;
  const rowSamples = async (y) => {
    const xs = [];
    for (let x = 0; x < WIDTH; ++x) xs.push(x);
    return { xs, samples: await page.evaluate((p) => window.kelvoraViewer.samplePixels(p),
                                               xs.map((x) => [x, y])) };
  };
  for (const pitch of [0, 8, -8]) {
    await setView({ yaw: 0, pitch, fov: FOV });
    // The lines crossing the middle row, then each one followed up and down the screen.
    const middle = await rowSamples(HEIGHT / 2);
    const starts = [];
    for (let x = 60; x < WIDTH - 60; ++x) {
      if (magenta(middle.samples[x]) && !magenta(middle.samples[x - 1])) starts.push(x + 2);
    }
    check(starts.length >= 1, `stitched, pitch ${pitch}: vertical lines in view (${starts.length})`);
    const rows = [];
    for (let y = 120; y <= HEIGHT - 120; y += 60) rows.push(y);
    const traced = starts.map(() => []);
    for (const y of rows) {
      const row = await rowSamples(y);
      if (row.samples.filter(magenta).length > WIDTH / 4) continue;  // the ring crosses here
      starts.forEach((x0, i) => {
        const last = traced[i].length ? traced[i][traced[i].length - 1].x : x0;
        const x = magentaCentre(row.samples, row.xs, last, 12);
        if (x !== null) traced[i].push({ x, y });
      });
    }
    let worst = 0, lean = 0;
    for (const points of traced) {
      if (points.length < rows.length / 2) { worst = Infinity; continue; }
      // Least-squares line x = a + b y; its largest residual.
      const n = points.length;
      const my = points.reduce((s, p) => s + p.y, 0) / n;
      const mx = points.reduce((s, p) => s + p.x, 0) / n;
      const b = points.reduce((s, p) => s + (p.y - my) * (p.x - mx), 0) /
                points.reduce((s, p) => s + (p.y - my) ** 2, 0);
      for (const p of points) worst = Math.max(worst, Math.abs(mx + b * (p.y - my) - p.x));
      lean = Math.max(lean, Math.abs(b * (rows[rows.length - 1] - rows[0])));
    }
    // In degrees at the middle of the screen; the stitch itself places photos to about 0.1
    // degrees, a wrong mapping bends by whole degrees.
    const degrees = (px) => Math.atan(px / focal(FOV)) * 180 / Math.PI;
    check(degrees(worst) <= 0.2,
          `stitched, pitch ${pitch}: verticals are straight (largest bend ${degrees(worst).toFixed(3)} degrees)`);
    if (pitch === 0) {
      check(degrees(lean) <= 0.3,
            `stitched, looking level: verticals are upright (largest lean ${degrees(lean).toFixed(3)} degrees over ${rows[rows.length - 1] - rows[0]} rows)`);
    }
  }
  // The ring, seen looking 5 and 10 degrees up, is where a camera sees a circle of that pitch,
  // searched in a column away from the vertical lines.
  const ringAt = async (pitch) => {
    await setView({ yaw: 0, pitch, fov: FOV });
    const middle = await rowSamples(HEIGHT / 2 + 80);
    let column = WIDTH / 2;
    for (let d = 0; d < WIDTH / 2 - 40; ++d) {
      const ok = (x) => [-6, 0, 6].every((e) => !magenta(middle.samples[x + e]));
      if (ok(WIDTH / 2 + d)) { column = WIDTH / 2 + d; break; }
      if (ok(WIDTH / 2 - d)) { column = WIDTH / 2 - d; break; }
    }
    const ys = [];
    for (let y = 20; y < HEIGHT - 20; ++y) ys.push(y);
    const samples = await page.evaluate((p) => window.kelvoraViewer.samplePixels(p),
                                        ys.map((y) => [column, y]));
    return { y: magentaCentre(samples, ys, HEIGHT / 2, HEIGHT), column };
  };
  // Where a camera pitched up by `pitch` sees the ring in screen column `column` (rows from the
  // top): the ring's point at azimuth t is (cos e sin t, sin e, cos e cos t); t is found by
  // bisection so that the point falls in that column.
  const ring = info.ringPitchDegrees;
  const cameraRow = (pitch, column) => {
    const f = focal(FOV), e = ring * Math.PI / 180, p = pitch * Math.PI / 180;
    const project = (t) => {
      const x = Math.cos(e) * Math.sin(t), y = Math.sin(e), z = Math.cos(e) * Math.cos(t);
      const yc = y * Math.cos(p) - z * Math.sin(p), zc = y * Math.sin(p) + z * Math.cos(p);
      return [WIDTH / 2 + f * x / zc, HEIGHT / 2 - f * yc / zc];
    };
    let lo = -Math.PI / 3, hi = Math.PI / 3;
    for (let i = 0; i < 60; ++i) {
      const mid = (lo + hi) / 2;
      if (project(mid)[0] < column) lo = mid; else hi = mid;
    }
    return project((lo + hi) / 2)[1];
  };
  for (const pitch of [5, 9]) {
    const seen = await ringAt(pitch);
    const want = cameraRow(pitch, seen.column);
    // 0.1 degrees is 2 rows here; photo-sphere fields that stretched the rows by 7.5 % would put
    // the ring a degree off.
    check(seen.y !== null && Math.abs(seen.y - want) <= 2,
          `stitched, pitch ${pitch}: the ring at ${ring.toFixed(2)} degrees up shows at row ` +
          `${seen.y === null ? 'none' : seen.y.toFixed(1)} (a camera: ${want.toFixed(1)})`);
  }
  check(problems.length === 0, `stitched: no console errors (${problems.join('; ')})`);
  await page.screenshot({ path: path.join(workDir, 'viewer-stitched.png') });
  await context.close();
}

async function bench(browser, base, info) {
  const times = [];
  for (let i = 0; i < 5; ++i) {
    const t0 = Date.now();
    const { context, page } =
      await openViewer(browser, `${base}viewer/krpano.html?xml=/image/${info.cube}/krpano.xml`);
    const inPage = await page.evaluate(() => window.kelvoraViewer.firstFrameMs);
    times.push({ navigationToFrameMs: Date.now() - t0, pageFirstFrameMs: inPage });
    await context.close();
  }
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`page time to first complete frame (median of ${times.length}, Chromium, software GL): ` +
              `${median(times.map((t) => t.pageFirstFrameMs)).toFixed(0)} ms in the page, ` +
              `${median(times.map((t) => t.navigationToFrameMs))} ms from navigation`);
}

const launchArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
  '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--enable-unsafe-swiftshader', '--use-angle=swiftshader'];

const { info, stop, dataDir, child } = await startFixture();
let browser;
try {
  // Playwright starts Chromium with a fresh temporary profile of its own.
  browser = await chromium.launch({
    executablePath: process.env.KELVORA_CHROMIUM || '/usr/bin/chromium', args: launchArgs,
    headless: true });
  if (mode === '--bench') {
    await bench(browser, info.baseUrl, info);
  } else {
    await testCube(browser, info.baseUrl, info.cube);
    await testPartial(browser, info.baseUrl, info.partial);
    await testPages(browser, info.baseUrl, info);
    await testStitched(browser, info.baseUrl, info);
  }
} catch (e) {
  console.log(`FAIL ${e.stack || e}`);
  failures += 1;
} finally {
  if (browser) await browser.close();
  stop();
  await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  rmSync(dataDir, { recursive: true, force: true });
}
if (mode !== '--bench') {
  console.log(failures === 0 ? 'viewer page: all checks passed' : `viewer page: ${failures} checks failed`);
}
process.exit(failures === 0 ? 0 : 1);
