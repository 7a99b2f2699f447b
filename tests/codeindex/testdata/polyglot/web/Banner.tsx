// A banner shown at the top of the page.
export function WelcomeBanner() {
  return <h1>Welcome</h1>;
}
