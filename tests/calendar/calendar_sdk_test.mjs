// The real vexa, started in a private HOME whose vexa_calendars_dir names a
// copy of the vdir fixture, answers the "calendar" and "reminders" tools of
// the reference SDK client over HTTP.
//   node calendar_sdk_test.mjs <vexa> <fixture vdir>
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { callJson, connectClient, httpTransport, privateHome, runTest, startVexa, vexaPort } from '../support/mcp_client.mjs';

const [vexaProgram, fixture] = process.argv.slice(2);

const home = privateHome('vexa-calendar-');
const vdir = path.join(home.home, 'synced-calendars');
cpSync(fixture, vdir, { recursive: true });
mkdirSync(path.join(home.home, '.vexa'), { mode: 0o700 });
writeFileSync(path.join(home.home, '.vexa/defaults.json'), JSON.stringify({ vexa_calendars_dir: vdir }), { mode: 0o600 });

let server = null;
await runTest('calendar over MCP', async () => {
  server = await startVexa(vexaProgram, home, { TZ: 'Europe/Berlin' });
  const client = await connectClient(httpTransport(vexaPort, server.config.token), 'vexa-calendar-test');

  const calendars = await callJson(client, 'calendar', { action: 'list_calendars' });
  assert.equal(calendars.count, 3, JSON.stringify(calendars));
  assert.deepEqual(calendars.calendars.map((c) => [c.id, c.name, c.color_hex]),
    [['empty', 'empty', ''], ['home', 'Home', '#33AA55'], ['work', 'Work', '#7F3FFF']]);

  // The week of the moved standup, in Berlin: local dates are local midnight.
  const week = await callJson(client, 'calendar', { action: 'list_events', from: '2026-04-13', to: '2026-04-20', calendar_ids: ['work'] });
  assert.equal(week.from, '2026-04-12T22:00:00.000Z');
  assert.deepEqual(week.events.map((e) => `${e.start} ${e.title}`), [
    '2026-04-13T07:15:00.000Z Daily standup',
    '2026-04-14T07:15:00.000Z Daily standup',
    '2026-04-16T12:00:00.000Z Daily standup (moved)',
    '2026-04-17T07:15:00.000Z Daily standup',
    '2026-04-17T12:00:00.000Z Quarter planning',
    '2026-04-18T07:15:00.000Z Daily standup',
    '2026-04-19T07:15:00.000Z Daily standup',
  ]);
  assert.ok(week.events.every((e) => e.recurring === e.title.startsWith('Daily standup')));
  const found = await callJson(client, 'calendar', { action: 'list_events', from: '2026-04-13', to: '2026-04-20', query: 'STANDUP' });
  assert.equal(found.count, 7, JSON.stringify(found));
  assert.deepEqual(await callJson(client, 'calendar', { action: 'list_events', from: '2026-04-13' }),
    { error: "missing or invalid 'to' (ISO 8601 or YYYY-MM-DD)" });

  const slots = await callJson(client, 'calendar',
    { action: 'find_free_slots', from: '2026-04-17T08:00', to: '2026-04-17T18:00', duration_minutes: 60, calendar_ids: ['work'] });
  assert.deepEqual(slots, {
    slots: [
      { start: '2026-04-17T06:00:00.000Z', end: '2026-04-17T07:15:00.000Z', duration_minutes: 75 },
      { start: '2026-04-17T07:30:00.000Z', end: '2026-04-17T12:00:00.000Z', duration_minutes: 270 },
      { start: '2026-04-17T13:00:00.000Z', end: '2026-04-17T16:00:00.000Z', duration_minutes: 180 },
    ],
    count: 3, duration_minutes: 60, from: '2026-04-17T06:00:00.000Z', to: '2026-04-17T16:00:00.000Z',
  });
  // The all-day holiday in "home" is busy: nothing is free that day.
  const holiday = await callJson(client, 'calendar',
    { action: 'find_free_slots', from: '2026-04-17T08:00', to: '2026-04-17T18:00', duration_minutes: 15 });
  assert.equal(holiday.count, 0, JSON.stringify(holiday));

  const status = await callJson(client, 'calendar', { action: 'auth_status' });
  assert.deepEqual(status, { events: 'granted', reminders: 'granted' });
  assert.deepEqual(await callJson(client, 'reminders', { action: 'auth_status' }), status);

  assert.deepEqual(await callJson(client, 'calendar', { action: 'list_reminders' }), { error: 'unknown calendar action: list_reminders' });
  assert.deepEqual(await callJson(client, 'calendar', { action: 5 }), { error: 'unknown calendar action: ' });
  assert.deepEqual(await callJson(client, 'calendar', {}), { error: 'unknown calendar action: ' });
  assert.deepEqual(await callJson(client, 'reminders', { action: 'list_events' }), { error: 'unknown reminders action: list_events' });
  await client.close();
}, async () => {
  await server?.stop();
  home.remove();
});
