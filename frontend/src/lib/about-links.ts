// Who made the program and where the about box leads. Every address here is handed
// to the system's browser; the window itself never navigates to one.

export const ABOUT = Object.freeze({
  authorName: 'The Tracklume team',
  authorSite: 'https://tracklume.org/team',
  artistName: 'Tracklume Live',
  artistSite: 'https://tracklume.org/live',
  productSite: 'https://tracklume.org/docs',
  communityInvite: 'https://tracklume.org/chat',
  socialPage: 'https://tracklume.org/social',
  donationPage: 'https://tracklume.org/donate',
});
