// Quick Ask rules (placeholder until the Quick Ask page is written).
export {};
