// The root of the `settings` window.
import { SettingsView, type LegalSupport } from '../../features/settings';
import { LegalText } from '../login/legal';
import { legalDocOrder } from '../login/legalDocuments';

export function SettingsWindow() {
  const legal: LegalSupport = {
    render: (content) => <LegalText content={content} size="md" />,
    order: legalDocOrder,
  };
  return <SettingsView legal={legal} />;
}
