// The first step: the workspace to sign in to, typed or the last one used.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronRight, Globe } from 'lucide-react';
import { colourVars as c, fontStack } from '../../ui/theme';
import { parseWorkspace, TENANT_DOMAIN } from '../../session/hosts';
import type { LoginAction } from './loginReducer';
import { inputStyle, onEnter, PrimaryButton } from './loginControls';

export function TenantStep(props: {
  workspace: string;
  lastWorkspace: string | null;
  dispatch: Dispatch<LoginAction>;
}) {
  const { t } = useTranslation('auth');
  const { workspace, lastWorkspace, dispatch } = props;
  const trimmed = workspace.trim();
  const last = lastWorkspace ? (parseWorkspace(lastWorkspace)?.host ?? lastWorkspace) : null;
  const next = () => {
    if (trimmed.length <= 1) return;
    dispatch({ type: 'chooseWorkspace', workspace: trimmed });
  };
  return (
    <div>
      <div style={{ fontSize: 15, fontWeight: 600, color: c.text, marginBottom: 14, textAlign: 'center' }}>
        {t('tenant.heading')}
      </div>
      {last && (
        <button
          type="button"
          onClick={() => dispatch({ type: 'chooseLastWorkspace' })}
          style={{
            width: '100%',
            display: 'flex',
            alignItems: 'center',
            gap: 10,
            padding: '10px 12px',
            borderRadius: 10,
            border: `0.5px solid ${c.border}`,
            background: c.panel,
            cursor: 'pointer',
            textAlign: 'left',
            fontFamily: fontStack,
          }}
        >
          <Globe size={16} color={c.brand} />
          <span style={{ flex: 1, minWidth: 0 }}>
            <span
              style={{
                display: 'block',
                fontSize: 13,
                color: c.text,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
              }}
            >
              {last}
            </span>
            <span style={{ display: 'block', fontSize: 11, color: c.muted }}>{t('tenant.lastWorkspace')}</span>
          </span>
          <ChevronRight size={15} color={c.muted} />
        </button>
      )}
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          margin: '14px 0',
          fontSize: 11,
          color: c.muted,
        }}
      >
        <span style={{ flex: 1, height: 0.5, background: c.border }} />
        {last ? t('tenant.or') : t('tenant.orAddress')}
        <span style={{ flex: 1, height: 0.5, background: c.border }} />
      </div>
      <div style={{ position: 'relative' }}>
        <input
          autoFocus
          aria-label={t('tenant.orAddress')}
          value={workspace}
          placeholder={t('tenant.workspacePlaceholder')}
          onChange={(e) => dispatch({ type: 'edit', field: 'workspace', value: e.target.value })}
          onKeyDown={onEnter(next)}
          style={inputStyle()}
        />
        {!workspace.includes('.') && (
          <span
            data-testid="tenant-suffix"
            style={{
              position: 'absolute',
              right: 12,
              top: 0,
              height: 42,
              display: 'flex',
              alignItems: 'center',
              fontSize: 13,
              color: c.muted,
              pointerEvents: 'none',
            }}
          >
            .{TENANT_DOMAIN}
          </span>
        )}
      </div>
      <PrimaryButton label={t('tenant.continue')} disabled={trimmed.length <= 1} onClick={next} />
    </div>
  );
}
