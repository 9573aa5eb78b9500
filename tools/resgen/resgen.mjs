// Copies the Poppins faces, a symbol set named like the platform's system symbols, and the
// country flags into resources/. Run through ./generate.
//
// Symbols come in two weights: <name>.svg for regular and medium text, bold/<name>.svg for
// semibold and bold. Filled symbols (".fill") use the filled drawing at both weights.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const outDir = process.argv[2] ? path.resolve(process.argv[2]) : path.join(repo, 'resources');
const mods = path.join(here, 'node_modules');

function pkgVersion(name) {
  return JSON.parse(fs.readFileSync(path.join(mods, name, 'package.json'), 'utf8')).version;
}

function freshDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
}

// ---- fonts: file names are the faces' PostScript names, which the app looks them up by.
const FACES = {
  'Poppins-Regular': '400Regular/Poppins_400Regular.ttf',
  'Poppins-Medium': '500Medium/Poppins_500Medium.ttf',
  'Poppins-SemiBold': '600SemiBold/Poppins_600SemiBold.ttf',
  'Poppins-Bold': '700Bold/Poppins_700Bold.ttf',
};
const fontsDir = path.join(outDir, 'fonts');
freshDir(fontsDir);
const poppins = path.join(mods, '@expo-google-fonts/poppins');
for (const [face, file] of Object.entries(FACES)) {
  fs.copyFileSync(path.join(poppins, file), path.join(fontsDir, `${face}.ttf`));
}
fs.copyFileSync(path.join(poppins, 'LICENSE_FONT'), path.join(fontsDir, 'OFL.txt'));

// ---- symbols: system symbol name -> Phosphor icon (base name; "fill" picks the filled drawing).
const SYMBOLS = {
  'power': 'power',
  'globe': 'globe',
  'star': 'star',
  'person.crop.circle': 'user-circle',
  'questionmark.circle': 'question',
  'shield.fill': ['shield', 'fill'],
  'shield.slash': 'shield-slash',
  'bolt.fill': ['lightning', 'fill'],
  'xmark': 'x',
  'xmark.circle.fill': ['x-circle', 'fill'],
  'checkmark': 'check',
  'checkmark.circle.fill': ['check-circle', 'fill'],
  'chevron.up': 'caret-up',
  'chevron.down': 'caret-down',
  'chevron.left': 'caret-left',
  'chevron.right': 'caret-right',
  'arrow.clockwise': 'arrow-clockwise',
  'arrow.up.right': 'arrow-up-right',
  'arrow.right': 'arrow-right',
  'laptopcomputer': 'laptop',
  'iphone': 'device-mobile',
  'tv': 'television-simple',
  'desktopcomputer': 'desktop',
  'person.2.fill': ['users', 'fill'],
  'magnifyingglass': 'magnifying-glass',
  'info.circle': 'info',
  'exclamationmark.triangle.fill': ['warning', 'fill'],
  'envelope': 'envelope-simple',
  'lock.fill': ['lock', 'fill'],
  'eye': 'eye',
  'eye.slash': 'eye-slash',
};

const phosphor = path.join(mods, '@phosphor-icons/core/assets');
function phosphorSvg(base, weight) {
  const file = weight === 'regular' ? `${base}.svg` : `${base}-${weight}.svg`;
  return fs.readFileSync(path.join(phosphor, weight, file), 'utf8');
}

// The app tints symbols itself, so the drawing only needs opaque shapes; a plain colour keeps
// every SVG renderer happy.
function normalise(svg) {
  return svg.replace(/currentColor/g, '#000').trim() + '\n';
}

// No half-filled shield exists in the set: the outline plus the left half of its inner area
// (the inner outline's left half, cut at the vertical axis x = 128).
function halfShield(weight) {
  const outline = phosphorSvg('shield', weight).match(/<path d="([^"]+)"/)[1];
  const half = weight === 'bold'
    ? 'M128,60H52v52c0,35.71,13.09,64.69,38.91,86.15A126.14,126.14,0,0,0,128,219.38Z'
    : 'M128,56H48v56c0,37.3,13.82,67.51,41.08,89.81A128.25,128.25,0,0,0,128,223.62Z';
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256" fill="#000">` +
    `<path d="${outline}"/><path d="${half}"/></svg>\n`;
}

const symDir = path.join(outDir, 'symbols');
freshDir(symDir);
fs.mkdirSync(path.join(symDir, 'bold'));
for (const [name, source] of Object.entries(SYMBOLS)) {
  const [base, only] = Array.isArray(source) ? source : [source, null];
  const regular = phosphorSvg(base, only ?? 'regular');
  const bold = phosphorSvg(base, only ?? 'bold');
  fs.writeFileSync(path.join(symDir, `${name}.svg`), normalise(regular));
  fs.writeFileSync(path.join(symDir, 'bold', `${name}.svg`), normalise(bold));
}
fs.writeFileSync(path.join(symDir, 'shield.lefthalf.fill.svg'), halfShield('regular'));
fs.writeFileSync(path.join(symDir, 'bold', 'shield.lefthalf.fill.svg'), halfShield('bold'));
fs.copyFileSync(path.join(mods, '@phosphor-icons/core/LICENSE'), path.join(symDir, 'LICENSE'));

// ---- flags: the 4:3 set, one file per lower-case code.
// Two fixes for renderers that follow SVG Tiny strictly: a radial gradient gets its default centre
// and radius written out, and a paint reference to an id the file lacks becomes "none" (what a
// browser draws for it). Editor-only style properties (-inkscape-…) are dropped.
function tidyFlag(svg) {
  svg = svg.replace(/-inkscape-[a-z-]+:(&quot;[^&]*&quot;|[^;"]*);?/g, '').replace(/\sstyle=""/g, '');
  svg = svg.replace(/<radialGradient\b([^>]*)>/g, (tag, attrs) => {
    if (/\sr=/.test(attrs) || /userSpaceOnUse/.test(attrs)) return tag;
    return `<radialGradient${attrs} cx=".5" cy=".5" r=".5">`;
  });
  const ids = new Set([...svg.matchAll(/\bid="([^"]+)"/g)].map((m) => m[1]));
  return svg.replace(/url\(#([^)]+)\)/g, (ref, id) => (ids.has(id) ? ref : 'none'));
}

const flagSrc = path.join(mods, 'flag-icons/flags/4x3');
const flagDir = path.join(outDir, 'flags');
freshDir(flagDir);
let flags = 0;
for (const file of fs.readdirSync(flagSrc).sort()) {
  if (!/^[a-z0-9-]+\.svg$/.test(file)) continue;
  fs.writeFileSync(path.join(flagDir, file), tidyFlag(fs.readFileSync(path.join(flagSrc, file), 'utf8')));
  ++flags;
}
fs.copyFileSync(path.join(mods, 'flag-icons/LICENSE'), path.join(flagDir, 'LICENSE'));

console.log(`resgen: 4 faces (@expo-google-fonts/poppins ${pkgVersion('@expo-google-fonts/poppins')}), ` +
  `${Object.keys(SYMBOLS).length + 1} symbols (@phosphor-icons/core ${pkgVersion('@phosphor-icons/core')}), ` +
  `${flags} flags (flag-icons ${pkgVersion('flag-icons')}) -> ${outDir}`);
