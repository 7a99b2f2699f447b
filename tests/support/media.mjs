// Movies made and read back by the ffmpeg and ffprobe commands, so the
// whole-system tests judge vexa's files with tools other than its own.
import { execFileSync } from 'node:child_process';

export const ffmpeg = (...args) =>
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { maxBuffer: 1 << 26 });
export const probe = (file) => JSON.parse(execFileSync('ffprobe',
  ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file]).toString());
// The pixel at (x, y), else the centre, of the frame shown at `at`, as ffmpeg decodes it.
export const pixel = (file, at, { x, y } = {}) => {
  const crop = x === undefined ? 'crop=2:2' : `crop=2:2:${x}:${y}`;
  const rgb = ffmpeg('-ss', String(at), '-i', file, '-frames:v', '1', '-vf', crop, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-');
  return [rgb[0], rgb[1], rgb[2]];
};
export const red = ([r, g, b]) => r > 200 && g < 60 && b < 60;
export const green = ([r, g, b]) => g > 200 && r < 60 && b < 60;
export const blue = ([r, g, b]) => b > 200 && r < 60 && g < 60;
