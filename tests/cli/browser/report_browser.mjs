// Opens `inkband report` pages in headless chromium and checks what a person
// would see: no script error, no request leaving the file, the page and band
// counts of the stream, a band click showing that band's commands, and the
// compare view of two streams that differ in one band marking exactly that
// band on both previews.  The expected figures come from `inkband stats
// --json` and `inkband inspect --json`, not from the report itself.
//
//   node report_browser.mjs --cli PATH --job JOB.prn --out DIR [--docs DIR] [--pid-file FILE]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  if (at < 0) {
    if (fallback === undefined) throw new Error('missing ' + name);
    return fallback;
  }
  return process.argv[at + 1];
}
const cli = option('--cli');
const job = option('--job');
const out = option('--out');
const docs = option('--docs', '');
const pidFile = option('--pid-file', '');
fs.mkdirSync(out, { recursive: true });

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok    ' : 'FAIL  ') + what);
  if (!ok) failures.push(what);
}

function inkband(...args) {
  return execFileSync(cli, args, { maxBuffer: 1 << 30 });
}
function inkbandStatus(...args) {
  return spawnSync(cli, args, { maxBuffer: 1 << 30 }).status;
}

// ---- expectations from the other verbs ----------------------------------

const stats = JSON.parse(inkband('stats', '--json', job).toString());
const inspect = JSON.parse(inkband('inspect', '--json', job).toString());
const bandData = inspect.commands.filter((c) => c.command === 'F');
// A band to click: an inked one in the middle of the last page that sends bands.
const lastPage = Math.max(...bandData.map((c) => c.page));
const pageBands = [...new Set(bandData.filter((c) => c.page === lastPage && c.records.length).map((c) => c.band))];
const clickBand = pageBands[Math.floor(pageBands.length / 2)];
const clickPage = lastPage - 1; // the report counts pages from 0

// Stream B: stream A with one literal byte changed inside the clicked band.
const bytes = fs.readFileSync(job);
function literalIn(command) {
  for (const record of command.records) {
    let at = record.offset;
    while (at < record.offset + record.length) {
      const k = bytes[at];
      if (k === 0x80) break;
      if (k < 0x80) return at + 1;
      at += 2;
    }
  }
  return -1;
}
const target = bandData.filter((c) => c.page === lastPage && c.band === clickBand).map(literalIn).find((at) => at >= 0);
check(target !== undefined, `band ${clickBand} of page ${lastPage} has a literal byte to change`);
const changed = Buffer.from(bytes);
changed[target] ^= 0x5a;
const jobB = path.join(out, 'changed.prn');
fs.writeFileSync(jobB, changed);

const single = path.join(out, 'report.html');
const compared = path.join(out, 'compare.html');
inkband('report', '-q', job, '-o', single);
check(inkbandStatus('report', '-q', '--compare', job, jobB, '-o', compared) === 1, 'report --compare of differing streams exits 1');

// ---- the browser ----------------------------------------------------------

const chromium = ['chromium', 'chromium-browser']
  .map((name) => (process.env.PATH || '').split(':').map((dir) => path.join(dir, name)))
  .flat()
  .find((file) => fs.existsSync(file));
if (!chromium) throw new Error('no chromium on PATH');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'inkband-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', `--user-data-dir=${profile}`];
if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile,
  defaultViewport: { width: 1440, height: 1000, deviceScaleFactor: 1 }, protocolTimeout: 60000 });
if (pidFile) fs.writeFileSync(pidFile, String(browser.process().pid));

async function open(file) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push('console error: ' + message.text());
  });
  const url = pathToFileURL(file).href;
  page.on('request', (request) => {
    const address = request.url();
    if (address !== url && !address.startsWith('data:') && !address.startsWith('blob:')) {
      problems.push('request beyond the file: ' + address);
    }
  });
  await page.goto(url, { waitUntil: 'load', timeout: 60000 });
  await page.waitForFunction(() => window.inkbandReport && window.inkbandReport.ready, { timeout: 60000 });
  const scriptErrors = await page.evaluate(() => window.inkbandReport.errors);
  problems.push(...scriptErrors);
  return { page, problems };
}

async function text(page, selector) {
  return page.$eval(selector, (node) => node.textContent.trim());
}
const number = (value) => Number(String(value).replace(/[^0-9.]/g, ''));

// Clicks the middle of `band` on a preview canvas.
async function clickOnBand(page, selector, band) {
  const canvas = await page.$(selector);
  await canvas.scrollIntoView();
  const box = await canvas.boundingBox();
  const dims = await canvas.evaluate((node) => ({
    zoom: Number(node.dataset.zoom), scale: Number(node.dataset.scale), bandHeight: Number(node.dataset.bandHeight),
    height: node.height,
  }));
  const y = ((band + 0.5) * dims.bandHeight) / dims.scale * dims.zoom * (box.height / dims.height);
  await page.mouse.click(box.x + box.width / 2, box.y + y);
}

try {
  // The single view.
  {
    const { page, problems } = await open(single);
    const pages = stats.pageFigures.length;
    check(number(await text(page, '[data-figure="pages"]')) === pages, `pages shown = ${pages}`);
    check(number(await text(page, '[data-figure="bands-sent"]')) === stats.bandsSent, `bands sent shown = ${stats.bandsSent}`);
    check(number(await text(page, '[data-figure="bands-skipped"]')) === stats.bandsSkipped, `bands skipped shown = ${stats.bandsSkipped}`);
    check(number(await text(page, '[data-figure="commands"]')) === inspect.commands.length, `commands shown = ${inspect.commands.length}`);
    check((await page.$$('section.page')).length === pages, `one section per page (${pages})`);
    for (const figures of stats.pageFigures) {
      const shown = await text(page, `section.page[data-page="${figures.page - 1}"] .page-head .muted`);
      check(shown.includes(`${figures.bandsSent.toLocaleString('en-US')} bands sent`) &&
        shown.includes(`${figures.bandsSkipped.toLocaleString('en-US')} skipped`),
        `page ${figures.page}: ${figures.bandsSent} bands sent, ${figures.bandsSkipped} skipped (${shown})`);
      const config = figures.config || stats.config;
      const tag = await text(page, `section.page[data-page="${figures.page - 1}"] .page-head .tag`);
      check(tag === config, `page ${figures.page} is shown under its own configuration ${config} (shown ${tag})`);
    }
    const table = await page.$$('.command-table tbody tr');
    check(table.length > 0 && table.length <= 101, `command table shows one screen of rows (${table.length})`);

    await clickOnBand(page, `canvas.preview[data-page="${clickPage}"]`, clickBand);
    await page.waitForSelector(`#band-detail[data-page="${clickPage}"][data-band="${clickBand}"]`, { timeout: 10000 });
    const rows = await page.$$eval('#band-detail table.band-commands tbody tr', (trs) =>
      trs.map((tr) => ({ offset: Number(tr.children[2].textContent.replace(/,/g, '')), kind: tr.children[4].textContent })));
    const expected = bandData.filter((c) => c.page === lastPage && c.band === clickBand).map((c) => c.offset);
    const shownData = rows.filter((row) => row.kind === 'ESC ( F').map((row) => row.offset);
    check(JSON.stringify(shownData) === JSON.stringify(expected),
      `band ${clickBand} click shows its band data commands at ${expected.join(', ')} (shown ${shownData.join(', ')})`);
    check(rows.every((row) => row.kind === 'ESC ( F' || row.kind === 'ESC ( L'), 'the band detail holds only its plane set and band data');
    const records = await page.$$('#band-detail .records');
    check(records.length === expected.length, `line records decoded per plane (${records.length})`);

    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(out, 'report.png'), clip: { x: 0, y: 0, width: 1440, height: 1320 }, captureBeyondViewport: true });
    await clickOnBand(page, `canvas.preview[data-page="${clickPage}"]`, clickBand);
    await (await page.$('#band-detail')).screenshot({ path: path.join(out, 'report-band.png') });
    await (await page.$('.command-table')).screenshot({ path: path.join(out, 'report-commands.png') });
    check(problems.length === 0, 'single view: no script error, no request beyond the file' + (problems.length ? ': ' + problems.join('; ') : ''));
    await page.close();
  }
  // A stream cut short: everything before the fault, and the fault marked.
  {
    const cutAt = Math.floor(bytes.length * 0.6);
    const cutJob = path.join(out, 'cut.prn');
    fs.writeFileSync(cutJob, bytes.subarray(0, cutAt));
    const cutReport = path.join(out, 'cut.html');
    check(inkbandStatus('report', '-q', cutJob, '-o', cutReport) === 1, 'report of a stream cut short exits 1 and writes the page');
    const fault = JSON.parse(spawnSync(cli, ['inspect', '--json', cutJob], { maxBuffer: 1 << 30 }).stdout.toString());
    const { page, problems } = await open(cutReport);
    const banner = await page.$eval('.banner.bad[data-fault]', (node) => Number(node.dataset.fault)).catch(() => -1);
    check(fault.ok === false && banner === fault.error.offset, `the fault is marked at offset ${fault.error.offset} (shown ${banner})`);
    await page.click('.command-table button:nth-of-type(4)'); // last
    check((await page.$('.command-table tr.fault')) !== null, 'the fault is the last row of the command table');
    check((await page.$$('.page-head .tag.bad')).length === 1, 'the page the fault cuts short is marked');
    check(problems.length === 0, 'cut stream: no script error' + (problems.length ? ': ' + problems.join('; ') : ''));
    await page.close();
  }
  // The compare view.
  {
    const { page, problems } = await open(compared);
    check((await page.$('[data-compare="differ"]')) !== null, 'compare view says the streams differ');
    const marks = await page.$$eval('canvas.preview', (nodes) => nodes.map((node) => ({
      stream: Number(node.dataset.stream), page: Number(node.dataset.page), highlight: node.dataset.highlight || '',
    })));
    check(marks.length === 2 * stats.pageFigures.filter((p) => p.bandsSent > 0).length, `two previews per page (${marks.length})`);
    for (const mark of marks) {
      const want = mark.page === clickPage ? String(clickBand) : '';
      check(mark.highlight === want, `stream ${'AB'[mark.stream]} page ${mark.page + 1} marks bands [${want}] (marks [${mark.highlight}])`);
    }
    const chips = await page.$$eval('.chip', (nodes) => nodes.map((node) => node.dataset.page + ':' + node.dataset.band));
    check(JSON.stringify(chips) === JSON.stringify([`${clickPage}:${clickBand}`]), `exactly one differing band listed (${chips.join(' ')})`);
    check((await page.$$('canvas.diff-image')).length === marks.length / 2, 'a difference image per page');
    await page.click('#only-differing');
    check(await page.$$eval('section.cmp-pages', (nodes) => nodes.filter((node) => node.style.display !== 'none').length) === 1,
      'only the page that differs is left when asked');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(out, 'compare.png'), clip: { x: 0, y: 0, width: 1440, height: 1320 }, captureBeyondViewport: true });
    await (await page.$(`section.cmp-pages[data-page="${clickPage}"]`)).screenshot({ path: path.join(out, 'compare-page.png') });
    check(problems.length === 0, 'compare view: no script error, no request beyond the file' + (problems.length ? ': ' + problems.join('; ') : ''));
    await page.close();
  }
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
if (docs) {
  fs.copyFileSync(path.join(out, 'report.png'), path.join(docs, 'report.png'));
  fs.copyFileSync(path.join(out, 'compare.png'), path.join(docs, 'report-compare.png'));
}
console.log(failures.length ? `${failures.length} check(s) failed` : 'every check passed');
process.exit(failures.length ? 1 : 0);
