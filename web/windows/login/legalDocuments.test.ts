import { describe, expect, it } from 'vitest';
import type { PrivacyDocument } from '../../session';
import { allRequiredTicked, boldSpans, consentsOf, legalDocOrder, parseLegalText, toggleTick } from './legalDocuments';

const doc = (kind: string, version: number, requirement: string, source = 'tenant'): PrivacyDocument => ({
  kind,
  version,
  requirement,
  source,
  title: '',
  content: '',
});

describe('legal documents', () => {
  const docs = [
    doc('ozel', 1, 'accept'),
    doc('acik_riza', 2, 'optional_consent', 'default'),
    doc('kullanim_kosullari', 3, 'accept'),
    doc('aydinlatma', 4, 'acknowledge'),
    doc('eski', 0, 'accept'),
  ];

  it('orders the known kinds first and keeps the server order among the rest', () => {
    expect(legalDocOrder(docs).map((d) => d.kind)).toEqual([
      'aydinlatma',
      'kullanim_kosullari',
      'acik_riza',
      'ozel',
      'eski',
    ]);
  });

  it('requires documents with a version that must be acknowledged or accepted', () => {
    expect(allRequiredTicked(docs, { aydinlatma: true, kullanim_kosullari: true })).toBe(false);
    expect(allRequiredTicked(docs, { aydinlatma: true, kullanim_kosullari: true, ozel: true })).toBe(true);
  });

  it('lists as consents the ticked documents other than the privacy notice, with a version', () => {
    expect(consentsOf(docs, { aydinlatma: true, acik_riza: true, eski: true, kullanim_kosullari: false })).toEqual([
      { kind: 'acik_riza', version: 2, source: 'default' },
    ]);
  });

  it('flips only the toggled kind; anything but true becomes true', () => {
    expect(toggleTick({ a: true }, 'a')).toEqual({ a: false });
    expect(toggleTick({}, 'b')).toEqual({ b: true });
  });

  it('parses lines into blocks and bold runs', () => {
    expect(parseLegalText('# Başlık\n\n  ---  \n- madde\n* yıldız\n#etiket\n---x\nDüz **kalın** metin')).toEqual([
      { kind: 'heading', level: 1, text: 'Başlık' },
      { kind: 'divider' },
      { kind: 'bullet', text: 'madde' },
      { kind: 'bullet', text: 'yıldız' },
      { kind: 'paragraph', text: '#etiket' },
      { kind: 'paragraph', text: '---x' },
      { kind: 'paragraph', text: 'Düz **kalın** metin' },
    ]);
    expect(boldSpans('a **b** c **d*e** f')).toEqual([
      { text: 'a ', bold: false },
      { text: 'b', bold: true },
      { text: ' c **d*e** f', bold: false },
    ]);
    expect(boldSpans('**x** **y**')).toEqual([
      { text: 'x', bold: true },
      { text: ' ', bold: false },
      { text: 'y', bold: true },
    ]);
    expect(boldSpans('****')).toEqual([{ text: '****', bold: false }]);
  });
});
