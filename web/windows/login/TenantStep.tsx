// The first step: the workspace to sign in to, typed or the last one used.
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronRight, Globe } from 'lucide-react';
import { TextInput } from '../../ui/components/TextInput';
import { colourVars as c } from '../../ui/theme';
import { parseWorkspace, TENANT_DOMAIN } from '../../session';
import type { LoginAction } from './loginReducer';
import { onEnter, PrimaryButton } from './loginControls';
import styles from './TenantStep.module.css';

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
      <div className={styles.heading}>{t('tenant.heading')}</div>
      {last && (
        <button type="button" onClick={() => dispatch({ type: 'chooseLastWorkspace' })} className={styles.last}>
          <Globe size={16} color={c.brand} />
          <span className={styles.lastText}>
            <span className={styles.lastHost}>{last}</span>
            <span className={styles.lastLabel}>{t('tenant.lastWorkspace')}</span>
          </span>
          <ChevronRight size={15} color={c.muted} />
        </button>
      )}
      <div className={styles.or}>
        <span className={styles.rule} />
        {last ? t('tenant.or') : t('tenant.orAddress')}
        <span className={styles.rule} />
      </div>
      <div className={styles.field}>
        <TextInput
          large
          autoFocus
          aria-label={t('tenant.orAddress')}
          value={workspace}
          placeholder={t('tenant.workspacePlaceholder')}
          onChange={(e) => dispatch({ type: 'edit', field: 'workspace', value: e.target.value })}
          onKeyDown={onEnter(next)}
        />
        {!workspace.includes('.') && (
          <span data-testid="tenant-suffix" className={styles.suffix}>
            .{TENANT_DOMAIN}
          </span>
        )}
      </div>
      <PrimaryButton label={t('tenant.continue')} disabled={trimmed.length <= 1} onClick={next} />
    </div>
  );
}
