// Placeholder until the preview lands.
