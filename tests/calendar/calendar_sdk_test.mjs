// The real vexa, started in a private HOME whose vexa_calendars_dir names a
// copy of the vdir fixture, answers the "calendar" and "reminders" tools of
// the reference SDK client over HTTP, and the reminders' files change as the
// calls say.
//   node calendar_sdk_test.mjs <vexa> <fixture vdir>
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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

  // Reminders: to-dos as VTODO files in the task collections.
  const lists = await callJson(client, 'reminders', { action: 'list_lists' });
  assert.deepEqual(lists.lists.map((l) => l.id), ['empty', 'errands', 'reminders'], JSON.stringify(lists));
  const ics = (list, id) => path.join(vdir, list, `${id}.ics`);
  const dated = await callJson(client, 'reminders', { action: 'create_reminder', title: 'Dentist', due: '2026-04-17' });
  assert.equal(dated.status, 'created', JSON.stringify(dated));
  assert.equal(dated.reminder.list_id, 'reminders');
  assert.equal(dated.reminder.due, '2026-04-16T22:00:00.000Z');
  assert.match(readFileSync(ics('reminders', dated.reminder.id), 'utf8'), /DUE;VALUE=DATE:20260417/);
  const timed = await callJson(client, 'reminders',
    { action: 'create_reminder', title: 'Send minutes', list_id: 'errands', due: '2026-04-17T09:00:00Z', priority: 5 });
  assert.equal(timed.reminder.due, '2026-04-17T09:00:00.000Z', JSON.stringify(timed));
  const timedText = readFileSync(ics('errands', timed.reminder.id), 'utf8');
  assert.match(timedText, /DUE;TZID=Europe\/Berlin:20260417T110000/);
  assert.match(timedText, /TRIGGER;VALUE=DATE-TIME:20260417T090000Z/);

  const titles = async (args) =>
    (await callJson(client, 'reminders', { action: 'list_reminders', ...args })).reminders.map((r) => r.title).sort();
  assert.deepEqual(await titles({ query: 'RECEIPTS' }), ['File taxes']);
  assert.deepEqual(await titles({ list_id: 'errands' }), ['Buy milk', 'Send minutes']);
  assert.deepEqual(await titles({ completed: false, due_after: '2026-04-17', due_before: '2026-04-18' }),
    ['Call Mom', 'Dentist', 'File taxes', 'Send minutes']);

  const done = await callJson(client, 'reminders', { action: 'update_reminder', id: 'taxes', completed: true });
  assert.equal(done.reminder.completed, true, JSON.stringify(done));
  assert.match(readFileSync(ics('reminders', 'taxes'), 'utf8'), /STATUS:COMPLETED/);
  const moved = await callJson(client, 'reminders', { action: 'update_reminder', id: 'call-mom', list_id: 'errands', due: '' });
  assert.equal(moved.reminder.list_id, 'errands', JSON.stringify(moved));
  assert.equal(moved.reminder.due, undefined);
  assert.ok(!existsSync(ics('reminders', 'call-mom')));
  const movedText = readFileSync(ics('errands', 'call-mom'), 'utf8');
  assert.doesNotMatch(movedText, /DUE|VALARM/);
  assert.match(movedText, /X-VEXA-TEST:keep me/);

  assert.deepEqual(await callJson(client, 'reminders', { action: 'delete_reminder', id: dated.reminder.id }),
    { status: 'deleted', id: dated.reminder.id });
  assert.ok(!existsSync(ics('reminders', dated.reminder.id)));
  assert.deepEqual(await callJson(client, 'reminders', { action: 'delete_reminder', id: 'planning-0417' }),
    { error: 'reminder not found: planning-0417' });
  await client.close();
}, async () => {
  await server?.stop();
  home.remove();
});
