// Movies made and read back by the ffmpeg and ffprobe commands, so the
// whole-system tests judge vexa's files with tools other than its own.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

// Asynchronous, so that a test's MCP client keeps reading its sockets while
// ffmpeg works: a client whose event loop is held for a minute misses the
// server's close of an idle kept-alive connection and sends its next request
// into it.
const run = promisify(execFile);
export const ffmpeg = async (...args) =>
  (await run('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { encoding: 'buffer', maxBuffer: 1 << 26 })).stdout;
export const probe = async (file) => JSON.parse((await run('ffprobe',
  ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file])).stdout);
// The pixel at (x, y), else the centre, of the frame shown at `at`, as ffmpeg decodes it.
export const pixel = async (file, at, { x, y } = {}) => {
  const crop = x === undefined ? 'crop=2:2' : `crop=2:2:${x}:${y}`;
  const rgb = await ffmpeg('-ss', String(at), '-i', file, '-frames:v', '1', '-vf', crop, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-');
  return [rgb[0], rgb[1], rgb[2]];
};
export const red = ([r, g, b]) => r > 200 && g < 60 && b < 60;
export const green = ([r, g, b]) => g > 200 && r < 60 && b < 60;
export const blue = ([r, g, b]) => b > 200 && r < 60 && g < 60;
