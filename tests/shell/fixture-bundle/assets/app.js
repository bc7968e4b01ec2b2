export const x = "/images/trash.png";
