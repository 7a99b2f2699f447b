/// A ledger of account balances.
pub struct Ledger {
    balances: Vec<i64>,
}

impl Ledger {
    /// Records a deposit into an account.
    pub fn record_deposit(&mut self, account: usize, amount: i64) {
        self.balances[account] += amount;
    }
}
