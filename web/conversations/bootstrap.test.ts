import { describe, expect, it } from 'vitest';
import { getState } from '../store';
import { deliverServerEvent } from '../realtime/testing/deliver';
import { followRealtime } from './bootstrap';
import { addWorkspaceHooks } from './workspaceHooks';
import { ME, signedInStore } from './testSupport';

describe('settings synced from another device', () => {
  it('carry a changed telephone flag into my profile and leave it alone otherwise', async () => {
    await signedInStore();
    const told: boolean[] = [];
    const remove = addWorkspaceHooks({ onSettingsSynced: (changed) => told.push(changed) });
    followRealtime();
    const sync = (payload: Record<string, unknown>) => deliverServerEvent('settings:sync', payload);
    sync({ pstnEnabled: true, notifSound: false });
    expect(getState().me).toMatchObject({ ...ME, pstnEnabled: true });
    expect(getState().prefs.sound).toBe(false);
    const me = getState().me;
    sync({ pstnEnabled: true });
    sync({ pstnEnabled: 'yes' });
    sync({ readReceipts: false });
    expect(getState().me).toBe(me);
    sync({ pstnEnabled: false });
    expect(getState().me?.pstnEnabled).toBe(false);
    // The features beside are told whether the flag changed, so a kept flag can refresh the status.
    expect(told).toEqual([true, false, false, false, true]);
    remove();
  });
});
