// The browser viewer's safety code against the vectors the desktop app's test reads, under Node's
// WebCrypto (the same interface the page uses).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';

const [vectorsPath, modulePath] = process.argv.slice(2);
const { safetyCode, parseFingerprint, certificateFingerprints } = await import(modulePath);
const vectors = JSON.parse(readFileSync(vectorsPath, 'utf8'));
const subtle = webcrypto.subtle;

assert.ok(vectors.cases.length >= 5);
for (const c of vectors.cases) {
  assert.equal(await safetyCode(c.local, c.remote, subtle), c.code, c.name);
  assert.equal(await safetyCode(c.remote, c.local, subtle), c.code, c.name);
}
for (const text of vectors.notFingerprints) {
  assert.equal(parseFingerprint(text), null, text);
  assert.equal(await safetyCode(text, vectors.cases[0].local, subtle), null, text);
}

// The fingerprints come from the transport's own certificate reports, never from anything else.
const [first] = vectors.cases;
const stats = new Map([
  ['T', { type: 'transport', localCertificateId: 'L', remoteCertificateId: 'R' }],
  ['L', { type: 'certificate', fingerprintAlgorithm: 'sha-256', fingerprint: first.local }],
  ['R', { type: 'certificate', fingerprintAlgorithm: 'sha-256', fingerprint: first.remote }],
]);
assert.deepEqual(certificateFingerprints(stats), { local: first.local, remote: first.remote });
stats.set('T', { type: 'transport', localCertificateId: 'L' });  // before the handshake
assert.equal(certificateFingerprints(stats), null);
stats.set('T', { type: 'transport', localCertificateId: 'L', remoteCertificateId: 'R' });
stats.set('R', { type: 'certificate', fingerprintAlgorithm: 'sha-1', fingerprint: 'AB:CD' });
assert.equal(certificateFingerprints(stats), null);
console.log(`safety code: ${vectors.cases.length} cases agree`);
