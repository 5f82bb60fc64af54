-- Objects of the demo application's data source "demo". This file is loaded
-- into the data-source database, not into the repository; it is re-runnable.

create extension if not exists pgcrypto;

-- Orders shown by the home page's table region.
create table if not exists demo_orders (
    order_no integer primary key,
    customer text not null,
    -- one of the codes of the status list on the home page
    status text not null,
    order_date date not null,
    amount numeric(12, 2) not null
);

insert into demo_orders (order_no, customer, status, order_date, amount) values
    (1001, 'Alder & Sons', 'OPEN', date '2024-01-08', 1250.00),
    (1002, 'Birchwood Ltd', 'SHIPPED', date '2024-01-15', 310.50),
    (1003, 'Cedar Works', 'OPEN', date '2024-02-02', 87.90),
    (1004, 'Dogwood Trading', 'CLOSED', date '2024-02-19', 4020.00),
    (1005, 'Elm Street Bakery', 'SHIPPED', date '2024-03-04', 56.25),
    (1006, 'Fir Hill Farm', 'OPEN', date '2024-03-21', 990.00),
    (1007, 'Ginkgo Books', 'CLOSED', date '2024-04-10', 145.75)
on conflict do nothing;

-- Users of the demo's custom login (page 101). Passwords are stored as
-- bcrypt hashes; the login code compares with crypt().
create table if not exists demo_users (
    user_name text primary key,
    password_hash text not null
);

-- The demo account: user "demo", password "demo".
insert into demo_users (user_name, password_hash)
values ('demo', crypt('demo', gen_salt('bf', 10)))
on conflict do nothing;
