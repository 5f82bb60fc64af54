// The OpenID Connect provider of the sign-in tests, on loopback over TLS.
//
//   node provider.mjs PORT CERT KEY
//
// Issuer https://127.0.0.1:PORT (no path). One confidential client "muro"
// (secret "muro-secret", HTTP Basic at the token endpoint) whose only
// redirect is https://127.0.0.1:PORT/landing, which answers 200: a test
// follows the redirects of a login and reads code and state from the last
// address. The login needs no form: /interaction/UID signs in the account
// named by the authorization request's login_hint (default "alice") and
// grants the requested scopes. Accounts: alice (groups g1 and G2, role r1)
// and bob (no groups claim). Introspection and revocation are on; refresh
// tokens are issued to clients allowed the refresh grant.
// POST /openid-connect/logout with client_id and refresh_token ends the
// refresh token (204).
import fs from 'node:fs';
import https from 'node:https';
import Provider from 'oidc-provider';

const [port, cert, key] = process.argv.slice(2);
const issuer = `https://127.0.0.1:${port}`;

const accounts = {
  alice: {
    preferred_username: 'alice', name: 'Alice Archer', given_name: 'Alice', family_name: 'Archer',
    email: 'alice@example.org', email_verified: true, groups: ['g1', 'G2'], realm_access: { roles: ['r1'] },
  },
  bob: { preferred_username: 'bob', name: 'Bob Baker', email: 'bob@example.org', realm_access: { roles: [] } },
};

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'muro',
    client_secret: 'muro-secret',
    grant_types: ['authorization_code', 'refresh_token'],
    redirect_uris: [`${issuer}/landing`],
    token_endpoint_auth_method: 'client_secret_basic',
  }],
  routes: {
    authorization: '/openid-connect/auth',
    token: '/openid-connect/token',
    introspection: '/openid-connect/token/introspect',
    userinfo: '/openid-connect/userinfo',
    jwks: '/openid-connect/certs',
    revocation: '/openid-connect/revoke',
  },
  features: { introspection: { enabled: true }, revocation: { enabled: true }, devInteractions: { enabled: false } },
  pkce: { required: () => false },
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  claims: {
    openid: ['sub'],
    profile: ['preferred_username', 'name', 'given_name', 'family_name', 'groups', 'realm_access'],
    email: ['email', 'email_verified'],
  },
  extraTokenClaims: async (ctx, token) => {
    const a = accounts[token.accountId];
    return a ? { groups: a.groups ?? [], realm_access: a.realm_access } : undefined;
  },
  findAccount: async (ctx, sub) => {
    if (!accounts[sub]) return undefined;
    return { accountId: sub, claims: async () => ({ sub, ...accounts[sub] }) };
  },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  cookies: { keys: ['muro-test-cookie-key'] },
});

provider.use(async (ctx, next) => {
  if (ctx.method === 'GET' && ctx.path === '/landing') {
    ctx.status = 200;
    ctx.body = 'signed in';
    return;
  }
  if (ctx.method === 'GET' && ctx.path.startsWith('/interaction/')) {
    const details = await provider.interactionDetails(ctx.req, ctx.res);
    const accountId = details.params.login_hint || 'alice';
    const grant = new provider.Grant({ accountId, clientId: details.params.client_id });
    grant.addOIDCScope(String(details.params.scope));
    const grantId = await grant.save();
    await provider.interactionFinished(ctx.req, ctx.res, { login: { accountId }, consent: { grantId } },
      { mergeWithLastSubmission: false });
    ctx.respond = false;
    return;
  }
  if (ctx.method === 'POST' && ctx.path === '/openid-connect/logout') {
    let body = '';
    for await (const chunk of ctx.req) body += chunk;
    const form = new URLSearchParams(body);
    const auth = ctx.get('authorization');
    const expected = 'Basic ' + Buffer.from('muro:muro-secret').toString('base64');
    if (auth !== expected || form.get('client_id') !== 'muro') {
      ctx.status = 401;
      return;
    }
    const token = await provider.RefreshToken.find(form.get('refresh_token') ?? '');
    if (token) await token.destroy();
    ctx.status = 204;
    return;
  }
  await next();
});

https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, provider.callback())
  .listen(Number(port), '127.0.0.1', () => console.log(`listening on ${issuer}`));
