// Placeholder until the overlay page script lands.
